#include "Tools/labgen/LabGenerator.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "Tools/labgen/LabRandom.h"

namespace fs = std::filesystem;

namespace {

const char* const kFirstNames[] = {"Anna",  "Ben",   "Clara", "David",  "Elif",  "Felix", "Greta", "Hugo", "Ines",
                                   "Jonas", "Karin", "Lukas", "Maja",   "Nils",  "Olga",  "Paul",  "Rosa", "Sven",
                                   "Tina",  "Umut",  "Zoë",   "Jürgen", "Łucja", "Søren", "Renée", "Ođin"};
const char* const kLastNames[] = {"Adler", "Berg",  "Conrad", "Dorn",    "Eckert", "Frank",  "Graf",
                                  "Hahn",  "Iske",  "Jäger",  "König",   "Lorenz", "Möller", "Nowak",
                                  "Østby", "Petit", "Quast",  "Richter", "Schulz", "Thiel",  "Ulrich",
                                  "Vogel", "Weiß",  "Yilmaz", "Zimmer"};
const char* const kWords[] = {"budget",   "meeting", "report", "project", "review", "draft",  "plan",     "update",
                              "invoice",  "travel",  "design", "release", "status", "team",   "customer", "contract",
                              "schedule", "notes",   "agenda", "result",  "offer",  "server", "backup",   "question"};
const char* const kFolderNames[] = {"Projects", "Archive", "Customers",    "Finance",  "Reports", "Travel", "Team",
                                    "Réunions", "Ärger",   "Kunden",       "Ideas",    "Old",     "2019",   "2020",
                                    "2021",     "Личное",  "プロジェクト", "Receipts", "Vendors", "Misc"};
const char* const kNonAsciiSubjects[] = {"Grüße aus München", "Réunion de l'équipe", "Спасибо за помощь",
                                         "会議の議事録",      "Ça va? Très bien!",   "Ηλεκτρονικό ταχυδρομείο"};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes in groups of three bytes and breaks the output after 76 characters, which is 57 input
// bytes. Missing bytes of the last group count as zero and their characters become '=': one byte
// 0x41 gives "QQ==". Non-empty output ends with CRLF, empty input gives an empty string.
std::string Base64(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 / 3 + bytes.size() / 57 * 2 + 8);
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = static_cast<uint8_t>(bytes[i]);
    const uint32_t b1 = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
    const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += kBase64[(triple >> 18) & 63];
    out += kBase64[(triple >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[triple & 63] : '=';
    line += 4;
    if (line == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (line) out += "\r\n";
  return out;
}

// "Subject: =?UTF-8?B?...?=" for a text that is not ASCII.
std::string EncodedWord(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      std::string encoded = Base64(text);
      while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.pop_back();
      // Base64 wraps after 76 characters, and a line break inside an encoded word would split the
      // header, so the breaks are dropped.
      std::string joined;
      for (char c2 : encoded) {
        if (c2 != '\r' && c2 != '\n') joined += c2;
      }
      return "=?UTF-8?B?" + joined + "?=";
    }
  }
  return text;
}

template <size_t N>
const char* Pick(LabRandom& random, const char* const (&list)[N]) {
  return list[random.Below(N)];
}

struct Person {
  std::string alias;
  std::string displayName;
  std::string address;
};

struct GenFolder {
  std::string path;  // below mail/<alias>/
  uint64_t nextMessage = 1;
};

// "Mon, 02 Mar 2009 09:14:55 +0000" for seconds since 1970 (UTC).
std::string RfcDate(int64_t seconds) {
  // Day 0, 1970-01-01, was a Thursday, so the table starts there. For 1577836800 seconds days is
  // 18262, and 18262 % 7 = 6 picks "Wed".
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  const char* weekday = kDays[days % 7];
  // Civil date from days since 1970-01-01 (the proleptic Gregorian calendar).
  days += 719468;
  // Years are counted from 1 March so that the leap day comes last, in eras of 400 years or 146097
  // days. Day 18262 becomes 737730 after the shift: era 5, doe 7245, yoe 19, doy 306, mp 10, which
  // gives day 1 and month 1.
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the example's 2019 becomes
  // 2020.
  if (month <= 2) ++year;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", weekday, static_cast<int>(day),
                kMonths[month - 1], static_cast<int>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

// Stops at the first word that reaches bytes, so the text runs slightly over the size asked for. A
// line breaks once it passes 66 characters. The closing CRLF is always added, and the multipart
// code relies on it to start a boundary on a new line.
std::string Words(LabRandom& random, uint64_t bytes) {
  std::string text;
  text.reserve(bytes + 80);
  size_t lineLength = 0;
  while (text.size() < bytes) {
    const char* word = Pick(random, kWords);
    text += word;
    lineLength += std::char_traits<char>::length(word);
    if (lineLength > 66) {
      text += "\r\n";
      lineLength = 0;
    } else {
      text += ' ';
      ++lineLength;
    }
  }
  text += "\r\n";
  return text;
}

// Takes the low byte of each draw first by shifting, so the machine's byte order has no effect. A
// size of 20 uses three draws and drops the upper four bytes of the last.
std::string RandomBytes(LabRandom& random, uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; i += 8) {
    uint64_t value = random.Next();
    for (uint64_t k = 0; k < 8 && i + k < size; ++k) {
      bytes[i + k] = static_cast<char>(value & 0xFF);
      value >>= 8;
    }
  }
  return bytes;
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path.string();
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes buffered data and can fail by itself, as on a full disk, so its result counts
  // too. It runs even after a short write, so the handle is not leaked.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

LabGenerator::LabGenerator(const LabGeneratorOptions& options) : options_(options) {}

bool LabGenerator::Write(const std::string& folder, LabGeneratorResult* result, std::string* error) {
  *result = LabGeneratorResult();
  const LabGeneratorOptions& o = options_;
  if (o.mailboxes == 0 || o.databases == 0 || o.mailboxes > 100000 || o.databases > 1000) {
    *error = "mailboxes (1 to 100000) and databases (1 to 1000) are needed";
    return false;
  }
  if (o.minBodyBytes > o.maxBodyBytes || o.minAttachmentBytes > o.maxAttachmentBytes || o.maxDepth > 16 ||
      o.attachmentPerMille > 1000 || o.largePerMille > 1000 || o.foldersPerMailbox > 10000) {
    *error = "the size, depth or rate options are out of range";
    return false;
  }
  std::error_code fsError;
  if (fs::exists(folder, fsError) && !fs::is_empty(folder, fsError)) {
    *error = folder + " exists and is not empty";
    return false;
  }
  fs::create_directories(folder, fsError);
  if (fsError) {
    *error = "cannot create " + folder + ": " + fsError.message();
    return false;
  }
  LabRandom random(o.seed);

  // People and lab.json.
  std::vector<Person> people;
  for (uint32_t i = 0; i < o.mailboxes; ++i) {
    Person person;
    char alias[32];
    std::snprintf(alias, sizeof alias, "user%05u", i + 1);
    person.alias = alias;
    person.displayName =
        std::string(Pick(random, kFirstNames)) + " " + Pick(random, kLastNames) + " " + std::to_string(i + 1);
    person.address = person.alias + "@gen.local";
    people.push_back(person);
  }
  nlohmann::json lab = {{"format", 1}, {"organisation", {{"name", "Generated Organization"}, {"domain", "gen.local"}}}};
  nlohmann::json databases = nlohmann::json::array();
  for (uint32_t d = 0; d < o.databases; ++d) {
    nlohmann::json mailboxes = nlohmann::json::array();
    for (uint32_t i = d; i < o.mailboxes; i += o.databases) {
      mailboxes.push_back({{"alias", people[i].alias}, {"displayName", people[i].displayName}});
    }
    databases.push_back({{"kind", "mailbox"}, {"name", "GenDB" + std::to_string(d + 1)}, {"mailboxes", mailboxes}});
  }
  nlohmann::json server = {{"name", o.serverName}, {"version", o.version}};
  const bool storageGroups = o.version.compare(0, 10, "Version 6.") == 0 || o.version.compare(0, 10, "Version 8.") == 0;
  if (storageGroups) {
    server["storageGroups"] = {{{"name", "Generated Storage Group"}, {"databases", databases}}};
  } else {
    server["databases"] = databases;
  }
  lab["servers"] = nlohmann::json::array({server});
  if (!WriteFile(fs::path(folder) / "lab.json", lab.dump(2) + "\n", error)) return false;

  // Folder trees.
  std::vector<std::vector<GenFolder>> trees(o.mailboxes);
  for (uint32_t i = 0; i < o.mailboxes; ++i) {
    std::vector<GenFolder>& tree = trees[i];
    tree.push_back({"Inbox"});
    tree.push_back({"Sent Items"});
    tree.push_back({"Deleted Items"});
    std::vector<size_t> parents = {0};  // the Inbox may hold extra folders too
    for (uint32_t f = 0; f < o.foldersPerMailbox; ++f) {
      const bool top = parents.empty() || random.Chance(300);
      std::string parentPath;
      uint32_t depth = 1;
      if (!top) {
        const GenFolder& parent = tree[parents[random.Below(parents.size())]];
        parentPath = parent.path + "/";
        for (char c : parent.path) depth += c == '/';
        ++depth;
      }
      if (depth > o.maxDepth + 1) parentPath.clear(), depth = 1;
      const std::string path = parentPath + Pick(random, kFolderNames) + " " + std::to_string(f + 1);
      tree.push_back({path});
      parents.push_back(tree.size() - 1);
    }
    for (const GenFolder& genFolder : tree) {
      fs::create_directories(fs::path(folder) / "mail" / people[i].alias / genFolder.path, fsError);
      if (fsError) {
        *error = "cannot create a mail folder: " + fsError.message();
        return false;
      }
      ++result->folders;
    }
  }

  // Messages.
  const int64_t base = 1577836800;  // 2020-01-01 00:00:00 UTC
  for (uint64_t m = 0; m < o.messages; ++m) {
    const uint32_t owner = static_cast<uint32_t>(random.Below(o.mailboxes));
    std::vector<GenFolder>& tree = trees[owner];
    GenFolder& target = tree[random.Chance(500) ? 0 : random.Below(tree.size())];
    const Person& to = people[owner];
    const Person& from = people[random.Below(o.mailboxes)];
    const int64_t sent = base + static_cast<int64_t>(random.Below(3u * 365 * 86400));
    const int64_t received = sent + static_cast<int64_t>(random.Between(1, 600));

    std::string subject;
    if (random.Chance(100)) {
      subject = Pick(random, kNonAsciiSubjects);
    } else {
      subject = std::string(Pick(random, kWords)) + " " + Pick(random, kWords) + " " + std::to_string(m + 1);
    }
    if (random.Chance(200)) subject = "RE: " + subject;

    std::string text;
    text.reserve(1024);
    text += "Received: from mail.gen.local by " + o.serverName + ".gen.local; " + RfcDate(received) + "\r\n";
    text += "From: " + EncodedWord(from.displayName) + " <" + from.address + ">\r\n";
    text += "To: " + EncodedWord(to.displayName) + " <" + to.address + ">\r\n";
    if (random.Chance(250)) {
      const Person& cc = people[random.Below(o.mailboxes)];
      text += "Cc: " + EncodedWord(cc.displayName) + " <" + cc.address + ">\r\n";
    }
    text += "Subject: " + EncodedWord(subject) + "\r\n";
    text += "Date: " + RfcDate(sent) + "\r\n";
    text += "Message-ID: <gen-" + std::to_string(o.seed) + "-" + std::to_string(m + 1) + "@gen.local>\r\n";
    text += "MIME-Version: 1.0\r\n";

    const std::string body = Words(random, random.LogUniform(o.minBodyBytes, o.maxBodyBytes));
    uint32_t attachments = random.Chance(o.attachmentPerMille)
                               ? static_cast<uint32_t>(random.Between(1, o.maxAttachments ? o.maxAttachments : 1))
                               : 0;
    const bool large = random.Chance(o.largePerMille);
    if (o.maxAttachments == 0) attachments = 0;
    if (attachments == 0 && !large) {
      text += "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
    } else {
      const std::string boundary = "=_gen_" + std::to_string(m + 1);
      text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
      text += "--" + boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
      for (uint32_t a = 0; a < attachments + (large ? 1u : 0u); ++a) {
        const bool isLarge = a == attachments;
        const uint64_t size = isLarge ? o.largeBytes : random.LogUniform(o.minAttachmentBytes, o.maxAttachmentBytes);
        const std::string name =
            std::string(isLarge ? "large" : Pick(random, kWords)) + "-" + std::to_string(a + 1) + ".bin";
        text += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        text += Base64(RandomBytes(random, size));
      }
      text += "--" + boundary + "--\r\n";
    }

    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "%06llu.eml", static_cast<unsigned long long>(target.nextMessage++));
    const fs::path path = fs::path(folder) / "mail" / to.alias / target.path / fileName;
    if (!WriteFile(path, text, error)) return false;
    ++result->messages;
    result->bytes += text.size();
  }
  return true;
}
