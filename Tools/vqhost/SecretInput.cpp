#include "Tools/vqhost/SecretInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

bool SecretFromEnvironment(const std::string& variable, std::string* secret) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return false;
  *secret = value;
  return true;
}

bool SecretFromTerminal(const std::string& prompt, std::string* secret) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct termios saved;
  bool restore = ::tcgetattr(fd, &saved) == 0;
  if (restore) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
  (void)ignored;
  std::string line;
  char c;
  bool ok = false;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    line.push_back(c);
  }
  if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  if (ok) *secret = line;
  EraseSecret(&line);
  return ok;
}

void EraseSecret(std::string* secret) {
  volatile char* p = secret->empty() ? nullptr : &(*secret)[0];
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}

void EraseSecret(std::u16string* secret) {
  volatile char16_t* p = secret->empty() ? nullptr : &(*secret)[0];
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}
