#include "Platform/Admin/ShellCommandLine.h"

#include <utility>

#include "Platform/Win32/WideText.h"

namespace vq::admin {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// The typographic quotes U+2018 to U+201B count as well, and any of them closes a text that
// another one opened.
bool IsSingleQuote(char16_t c) { return c == u'\'' || (c >= 0x2018 && c <= 0x201B); }
bool IsDoubleQuote(char16_t c) { return c == u'"' || (c >= 0x201C && c <= 0x201E); }

class Lexer {
 public:
  // Keeps a reference, so the line must outlive the lexer.
  explicit Lexer(const std::u16string& line) : line_(line) {}

  bool Run(std::vector<ShellCommand>* pipeline, std::u16string* error) {
    ShellCommand current;
    bool haveVerb = false;
    ShellParameter* pendingName = nullptr;
    while (true) {
      SkipBlanks();
      if (at_ >= line_.size() || line_[at_] == u'|') {
        if (!haveVerb) {
          *error = u"empty command";
          return false;
        }
        pipeline->push_back(std::move(current));
        current = ShellCommand();
        haveVerb = false;
        pendingName = nullptr;
        if (at_ >= line_.size()) return true;
        ++at_;
        continue;
      }
      if (!haveVerb) {
        current.verb = ReadBareWord();
        haveVerb = true;
        continue;
      }
      char16_t c = line_[at_];
      if (c == u'-' && at_ + 1 < line_.size() && IsNameStart(line_[at_ + 1])) {
        ++at_;
        ShellParameter parameter;
        const size_t start = at_;
        while (at_ < line_.size() && !IsBlank(line_[at_]) && line_[at_] != u':' && line_[at_] != u'|') ++at_;
        parameter.name = line_.substr(start, at_ - start);
        bool attached = at_ < line_.size() && line_[at_] == u':';
        if (attached) {
          ++at_;
          // "-User: "x"" takes the value after the blanks.
          SkipBlanks();
          if (!ReadValue(&parameter.value, error)) return false;
        }
        current.named.push_back(std::move(parameter));
        pendingName = attached ? nullptr : &current.named.back();
        continue;
      }
      ShellArgument value;
      if (!ReadValue(&value, error)) return false;
      if (pendingName) {
        pendingName->value = std::move(value);
        pendingName = nullptr;
      } else {
        current.positional.push_back(std::move(value));
      }
    }
  }

 private:
  static bool IsNameStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

  void SkipBlanks() {
    while (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
  }

  std::u16string ReadBareWord() {
    const size_t start = at_;
    while (at_ < line_.size() && !IsBlank(line_[at_]) && line_[at_] != u'|') ++at_;
    return line_.substr(start, at_ - start);
  }

  bool ReadValue(ShellArgument* value, std::u16string* error) {
    if (at_ >= line_.size()) {
      value->kind = ShellArgument::Kind::kNone;
      return true;
    }
    char16_t c = line_[at_];
    if (IsSingleQuote(c)) {
      ++at_;
      value->kind = ShellArgument::Kind::kQuoted;
      while (true) {
        if (at_ >= line_.size()) {
          *error = u"unterminated single-quoted argument";
          return false;
        }
        char16_t u = line_[at_++];
        if (IsSingleQuote(u)) {
          if (at_ < line_.size() && IsSingleQuote(line_[at_])) {
            value->text.push_back(u);
            ++at_;
            continue;
          }
          // Text right after the closing quote joins the same argument.
          if (at_ < line_.size() && !IsBlank(line_[at_]) && line_[at_] != u'|') value->text += ReadBareWord();
          return true;
        }
        value->text.push_back(u);
      }
    }
    if (IsDoubleQuote(c)) {
      ++at_;
      value->kind = ShellArgument::Kind::kQuoted;
      while (true) {
        if (at_ >= line_.size()) {
          *error = u"unterminated double-quoted argument";
          return false;
        }
        char16_t u = line_[at_++];
        if (IsDoubleQuote(u)) return true;
        if (u == u'$' || u == u'`') {
          *error = u"expansion inside a double-quoted argument";
          return false;
        }
        value->text.push_back(u);
      }
    }
    if (c == u'{') {
      int depth = 0;
      value->kind = ShellArgument::Kind::kScriptBlock;
      while (at_ < line_.size()) {
        char16_t u = line_[at_++];
        if (u == u'{') {
          if (depth++ == 0) continue;
        } else if (u == u'}') {
          if (--depth == 0) return true;
        } else if (IsSingleQuote(u)) {
          // Quoted text inside a block, kept with its quotes.
          value->text.push_back(u);
          while (at_ < line_.size()) {
            char16_t q = line_[at_++];
            value->text.push_back(q);
            if (IsSingleQuote(q)) {
              if (at_ < line_.size() && IsSingleQuote(line_[at_])) {
                value->text.push_back(line_[at_++]);
                continue;
              }
              break;
            }
          }
          continue;
        }
        value->text.push_back(u);
      }
      *error = u"unterminated script block";
      return false;
    }
    std::u16string word = ReadBareWord();
    if (!word.empty() && word[0] == u'$') {
      value->kind = ShellArgument::Kind::kVariable;
      value->text = word.substr(1);
      return true;
    }
    if (word.find(u',') != std::u16string::npos) {
      value->kind = ShellArgument::Kind::kList;
      size_t start = 0;
      while (start <= word.size()) {
        size_t comma = word.find(u',', start);
        if (comma == std::u16string::npos) comma = word.size();
        value->items.push_back(word.substr(start, comma - start));
        start = comma + 1;
      }
      value->text = std::move(word);
      return true;
    }
    value->kind = ShellArgument::Kind::kWord;
    value->text = std::move(word);
    return true;
  }

  const std::u16string& line_;
  size_t at_ = 0;
};

}  // namespace

// The first parameter of that name wins when it is repeated. The pointer leads into this command
// and lasts only as long as its named list is unchanged.
const ShellArgument* ShellCommand::Find(const char16_t* name) const {
  for (const ShellParameter& parameter : named) {
    if (VqWcsICmp(parameter.name.c_str(), name) == 0) return &parameter.value;
  }
  return nullptr;
}

// A switch is on when given without a value or as "$true"; an absent one, "$false" and the plain
// word "true" all count as off.
bool ShellCommand::IsTrue(const char16_t* name) const {
  const ShellArgument* value = Find(name);
  if (!value) return false;
  if (value->kind == ShellArgument::Kind::kNone) return true;
  return value->kind == ShellArgument::Kind::kVariable && VqWcsICmp(value->text.c_str(), u"true") == 0;
}

// On failure the pipeline may still hold the stages finished before the error: "a | b 'x" fails
// with "a" already in it. Use it only when the result is true.
bool ParseShellLine(const std::u16string& line, std::vector<ShellCommand>* pipeline, std::u16string* error) {
  pipeline->clear();
  error->clear();
  Lexer lexer(line);
  return lexer.Run(pipeline, error);
}

}  // namespace vq::admin
