#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace z5::testing {

// Runs a shell command line; answers its exit status and collects its standard output.
inline int RunShell(const std::string& commandLine, std::string* output = nullptr) {
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes for the shell.
inline std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace z5::testing
