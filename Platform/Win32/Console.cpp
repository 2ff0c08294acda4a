/*
 * Prompts on the controlling terminal and gathers one line byte by byte with echo off, restoring
 * the saved settings before handing over the result.
 */
#include "Platform/Win32/Console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

bool VqReadConsoleSecret(const std::string& prompt, std::string* line) {
  // Reaches the terminal even when standard input or output is redirected.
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
  std::string typed;
  char c;
  bool ok = false;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    typed.push_back(c);
  }
  if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  // After the swap, typed holds the caller's old text, so the loop zeroes that on success and the
  // partial input on failure.
  if (ok) line->swap(typed);
  volatile char* p = typed.empty() ? nullptr : &typed[0];
  for (size_t i = 0; i < typed.size(); ++i) p[i] = 0;
  return ok;
}
