#include "Tools/vqhost/SecretInput.h"

#include <cstdlib>

#include "Platform/Win32/Console.h"

bool SecretFromEnvironment(const std::string& variable, std::string* secret) {
  char* value = std::getenv(variable.c_str());
  if (value == nullptr) return false;
  *secret = value;
  // Once read, the secret leaves the environment, where the processes this
  // one starts (and anyone who may read its environment) would find it.
  for (volatile char* p = value; *p != 0; ++p) *p = 0;
  ::unsetenv(variable.c_str());
  return true;
}

bool SecretFromTerminal(const std::string& prompt, std::string* secret) {
  std::string line;
  if (!VqReadConsoleSecret(prompt, &line)) return false;
  *secret = line;
  EraseSecret(&line);
  return true;
}

void EraseSecret(std::string* secret) {
  // volatile keeps the compiler from dropping writes to characters that clear() is about to
  // discard. An empty text gives a null pointer, which the loop then never uses.
  volatile char* p = secret->empty() ? nullptr : &(*secret)[0];
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}

void EraseSecret(std::u16string* secret) {
  volatile char16_t* p = secret->empty() ? nullptr : &(*secret)[0];
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}
