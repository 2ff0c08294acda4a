#include "Tools/vqhost/HostOptions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The limit is tested after each digit, so a long text fails early and value cannot overflow for
// the 32-bit limits used here: "256" with max 255 goes 2, 25, 256 and fails. Signs, spaces and
// empty text are refused, leading zeros are fine, and out is set only on success.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return false;
  }
  *out = value;
  return true;
}

// Takes both letter cases; -1 marks a character that is not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HostUsage() {
  return "Usage: vqhost [options]\n"
         "Runs one Exchange mail backup task through the plug-in beside this program, as the\n"
         "backup service would: builds the command block and the filter block, calls SetCallBack,\n"
         "AddFilter and Run, shows step texts and progress, answers the plug-in's questions and\n"
         "ends with a summary of the run.\n"
         "\n"
         "Task:\n"
         "  --task-name NAME      name of the task (default \"Exchange backup\")\n"
         "  --task-id GUID        task id, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}; default: derived\n"
         "                        from the task name, so runs of one task find each other's images\n"
         "  --image PATH          required: the folder the image goes to (end it with '/'; an\n"
         "                        existing folder also without), at most 259 characters\n"
         "  --type TYPE           full, incremental or differential (default full)\n"
         "  --origin N            14 a single task (default), 15/16/17 a full/incremental/\n"
         "                        differential backup plan\n"
         "  --select PATH         a storage group, database, mailbox or top-level folder to back up,\n"
         "                        levels separated by '\\' or '/'; may be repeated; default \"*\"\n"
         "                        (everything)\n"
         "Image:\n"
         "  --compression N       0 none, 1-3 normal, 4-6 medium, 7-9 high (default 1)\n"
         "  --encrypt MODEL       encrypt the image: 1 AES-128, 2 AES-192, 3 AES-256; the password\n"
         "                        is read from the environment variable named by --password-env, or\n"
         "                        asked on the terminal when that is not set. A backup that continues\n"
         "                        a chain keeps the chain's encryption.\n"
         "  --password-env NAME   variable holding the image password (default VQ_IMAGE_PASSWORD)\n"
         "  --volume-size MB      largest size of one image file, in megabytes (0: no limit)\n"
         "  --speed-limit KB      largest write speed, in kilobytes per second (0: no limit)\n"
         "  --media-type N        media type of the destination (default 0; 32 and 64 are special)\n"
         "  --check               check the image after the backup\n"
         "Exchange:\n"
         "  --admin-user NAME     administrator name handed to the Exchange connection\n"
         "  --admin-password-env NAME  variable holding the administrator password\n"
         "                        (default VQ_ADMIN_PASSWORD)\n"
         "  --ask-admin-password  ask the administrator password on the terminal when the variable\n"
         "                        is not set (without this option it is never asked)\n"
         "Run:\n"
         "  --unattended          no step texts, no questions (they are refused), and an incremental\n"
         "                        task may fall back to a full backup\n"
         "  --email TEXT          build the e-mail report (TEXT is the e-mail setting) and print it\n"
         "                        after the run\n"
         "  --quiet               no progress display\n"
         "  --verbose             also count the progress polls, step texts and questions\n"
         "  --help                this text\n"
         "Testing:\n"
         "  --malform KIND        hand the plug-in a damaged command block: short (cut below the\n"
         "                        fields in use), length (total-length field differs from the size)\n"
         "                        or header (header length beyond the total)\n"
         "  --cancel-at TEXT      cancel the task when a step text holding TEXT arrives (step texts\n"
         "                        are sent only for a task that is not unattended)\n"
         "\n"
         "Step texts and the image folder are printed as the plug-in sends them. Its questions\n"
         "(destination full, a file that cannot be read) are asked on the terminal; without a\n"
         "terminal, and always for an unattended task, they are refused.\n"
         "Passwords are never taken from the command line and never printed.\n"
         "Ctrl-C asks the plug-in to cancel the task.\n"
         "\n"
         "The summary at the end names the image file, the duration, the mailboxes, folders and\n"
         "messages the backup holds (read from the image), the bytes written to the image folder,\n"
         "and every item that failed or was passed over (read from the task's user log).\n"
         "\n"
         "Environment:\n"
         "  VQ_IMAGE_PASSWORD     the image password (or the variable named by --password-env)\n"
         "  VQ_ADMIN_PASSWORD     the administrator password (or the variable named by\n"
         "                        --admin-password-env)\n"
         "  VQ_LAB                the lab folder: the simulated Exchange organisation (default: the\n"
         "                        lab beside this program)\n"
         "  VQ_LAB_SERVER         the lab's server that is this machine's (default: lab.json's\n"
         "                        localServer, else its first server)\n"
         "  VQ_LAB_STATE          the folder that keeps what the Exchange side changes (default:\n"
         "                        the lab folder followed by \".state\")\n"
         "  VQ_DIAG_LOG           the diagnostic log file (default: Tessam.ini beside this program)\n"
         "  VQ_USER_LOG           the task's user log file (default: Orlund.ini beside this program;\n"
         "                        without either, a file of the run's own in TMPDIR [/tmp], removed\n"
         "                        afterwards)\n"
         "The plug-in's stand-ins read further variables (VQ_WINDOWS_64BIT, VQ_PIPE_DIR, ...);\n"
         "the README's \"Settings of the stand-ins\" lists them.\n"
         "\n"
         "Exit status:\n"
         "  0    the task completed successfully\n"
         "  3    the task completed with failed items: the image is finished and usable, the\n"
         "       summary names each mailbox, folder or message that could not be backed up\n"
         "  9    a bad command line, an --image folder that is missing, a file or not writable,\n"
         "       or a missing password: nothing was started (a task that ends with kind 9, a bad\n"
         "       argument, also gives 9; its reason says so)\n"
         "  26   the task was cancelled\n"
         "  39   nothing changed since the base image; no backup was made\n"
         "  255  an error kind above 254 (the reason names it, e.g. kind 0x401: the Exchange\n"
         "       server, or the lab, could not be reached; 0x626: the selection matches nothing\n"
         "       on the server; 0x627: the image folder is in use by another backup)\n"
         "  other  the error kind of the task's result (e.g. 11: the destination is full, 48: the\n"
         "       image password is missing or wrong)\n"
         "Every failure also prints a one-line reason on standard error.\n";
}

// Accepts the 36-character form with or without a pair of braces, and writes out only after the
// whole text has passed. {00112233-4455-6677-8899-aabbccddeeff} gives the bytes 33 22 11 00 55 44
// 77 66 88 99 aa bb cc dd ee ff.
bool ParseGuid(const std::string& text, uint8_t out[16]) {
  std::string hex;
  std::string t = text;
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
  // The length is tested first, so that the four dash positions can be indexed; 32 characters
  // remain for the digits.
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (HexDigit(t[i]) < 0) return false;
    hex.push_back(t[i]);
  }
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
  // Data1 (32 bits), Data2 and Data3 (16 bits) are stored little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
  return true;
}

// The same name gives the same id, which the help text relies on for runs of one task to find each
// other's images; changing a constant or the byte order gives tasks new ids. An empty name is
// accepted and yields just the two starting values.
void TaskIdFromName(const std::string& name, uint8_t out[16]) {
  // Two FNV-1a passes with different offsets give 128 stable bits.
  uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  // unsigned char keeps bytes from 0x80 up from being sign-extended, which would change the hash
  // where char is signed.
  for (unsigned char c : name) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull;
  }
  // Shifts store the low byte first whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(a >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
}

bool ParseHostOptions(int argc, char** argv, HostOptions* o, std::string* error) {
  auto need = [&](int& i, std::string* value) {
    if (i + 1 >= argc) {
      *error = std::string(argv[i]) + " needs a value";
      return false;
    }
    *value = argv[++i];
    return true;
  };
  auto number = [&](const std::string& name, const std::string& text, uint64_t min, uint64_t max, uint64_t* out) {
    if (!ParseNumber(text, max, out) || *out < min) {
      *error = name + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" + text +
               "\"";
      return false;
    }
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    uint64_t n = 0;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--task-name") {
      if (!need(i, &o->taskName)) return false;
    } else if (arg == "--task-id") {
      if (!need(i, &o->taskId)) return false;
      uint8_t id[16];
      if (!ParseGuid(o->taskId, id)) {
        *error = "--task-id takes a GUID such as {00112233-4455-6677-8899-aabbccddeeff}";
        return false;
      }
    } else if (arg == "--image") {
      if (!need(i, &o->imagePath)) return false;
    } else if (arg == "--type") {
      if (!need(i, &value)) return false;
      if (value == "full")
        o->backupType = 0;
      else if (value == "incremental")
        o->backupType = 1;
      else if (value == "differential")
        o->backupType = 2;
      else {
        *error = "--type is full, incremental or differential, not \"" + value + "\"";
        return false;
      }
    } else if (arg == "--origin") {
      if (!need(i, &value) || !number(arg, value, 0, 0xFFFFFFFFu, &n)) return false;
      o->taskOrigin = static_cast<uint32_t>(n);
    } else if (arg == "--select") {
      if (!need(i, &value)) return false;
      if (value.empty()) {
        *error = "--select needs a non-empty path";
        return false;
      }
      o->selected.push_back(value);
    } else if (arg == "--compression") {
      if (!need(i, &value) || !number(arg, value, 0, 9, &n)) return false;
      o->compression = static_cast<uint8_t>(n);
    } else if (arg == "--encrypt") {
      if (!need(i, &value)) return false;
      if (!ParseNumber(value, 255, &n) || n < 1 || n > 3) {
        *error = "--encrypt takes the encryption model 1 (AES-128), 2 (AES-192) or 3 (AES-256), not \"" + value + "\"";
        return false;
      }
      o->encryption = static_cast<uint8_t>(n);
    } else if (arg == "--password-env") {
      if (!need(i, &o->passwordEnv)) return false;
    } else if (arg == "--volume-size") {
      if (!need(i, &value) || !number(arg, value, 0, 0xFFFFFFFFu, &n)) return false;
      o->volumeSizeMb = static_cast<uint32_t>(n);
    } else if (arg == "--speed-limit") {
      if (!need(i, &value) || !number(arg, value, 0, 0xFFFFFFFFu, &n)) return false;
      o->speedLimitKb = static_cast<uint32_t>(n);
    } else if (arg == "--media-type") {
      if (!need(i, &value) || !number(arg, value, 0, 255, &n)) return false;
      o->mediaType = static_cast<uint8_t>(n);
    } else if (arg == "--check") {
      o->check = true;
    } else if (arg == "--admin-user") {
      if (!need(i, &o->adminUser)) return false;
    } else if (arg == "--admin-password-env") {
      if (!need(i, &o->adminPasswordEnv)) return false;
    } else if (arg == "--ask-admin-password") {
      o->askAdminPassword = true;
    } else if (arg == "--unattended") {
      o->unattended = true;
    } else if (arg == "--email") {
      if (!need(i, &o->email)) return false;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else if (arg == "--verbose") {
      o->verbose = true;
    } else if (arg == "--malform") {
      if (!need(i, &o->malform)) return false;
      if (o->malform != "short" && o->malform != "length" && o->malform != "header") {
        *error = "--malform is short, length or header";
        return false;
      }
    } else if (arg == "--cancel-at") {
      if (!need(i, &o->cancelAt)) return false;
      if (o->cancelAt.empty()) {
        *error = "--cancel-at needs a non-empty text";
        return false;
      }
    } else if (arg == "--password" || arg == "--admin-password" || arg.rfind("--password=", 0) == 0) {
      *error =
          "passwords are not taken from the command line; use the environment variable named by "
          "--password-env or --admin-password-env, or the terminal prompt";
      return false;
    } else {
      // Only the option's name: a value after '=' might be a secret.
      *error = "unknown option \"" + arg.substr(0, arg.find('=')) + "\" (see --help)";
      return false;
    }
  }
  if (o->selected.empty()) o->selected.push_back("*");
  return true;
}
