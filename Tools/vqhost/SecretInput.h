// Reads a secret (a password) from an environment variable or, when that is
// not set, from the terminal with echo off. Secrets never come from the
// command line and are never printed.
#pragma once

#include <string>

// True with the value when the variable is set (an empty value counts); the
// variable is then wiped and removed from the environment.
bool SecretFromEnvironment(const std::string& variable, std::string* secret);
// Asks on the controlling terminal without echo; false when there is none.
bool SecretFromTerminal(const std::string& prompt, std::string* secret);
// Overwrites the text's characters before it is dropped.
void EraseSecret(std::string* secret);
void EraseSecret(std::u16string* secret);
