/*
 * Small helpers shared by the security tests. They read and write whole files in binary mode, make
 * seeded pseudo-random bytes, run a shell command through a pipe, quote words for the shell and
 * print bytes as lowercase hex. The functions are independent and keep no state.
 */
#include "test_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace w6::testing {

void WriteFile(const std::string& fileName, const std::string& data) {
  // Binary mode and truncation make the file hold exactly data. The stream state is checked after
  // the write, so a file that could not be opened also fails there.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + fileName);
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fileName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& fileName) { return std::filesystem::exists(fileName); }

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Only the low 8 bits of each 32-bit draw are kept, and the same seed always yields the same
  // bytes.
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

int RunCommand(const std::string& commandLine, std::string* output) {
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  // The pipe is read to end of file before pclose even when no output is wanted, so the child
  // cannot block on a full pipe.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, n);
  }
  const int status = ::pclose(pipe);
  // A command that did not exit normally, such as one killed by a signal, gives -1 just like a
  // failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& word) {
  std::string out = "'";
  // Each single quote closes the quoted run, adds an escaped quote and reopens the run: a'b
  // becomes 'a'\''b'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0x3c gives "3c".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace w6::testing
