#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace w6::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTestFolder {
 public:
  const std::string& Path() const { return path_; }  // with the trailing '/'
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  z5::testing::TempFolder folder_;
  std::string path_ = folder_.path() + "/";
};

void WriteFile(const std::string& fileName, const std::string& data);
std::string ReadFile(const std::string& fileName);
bool Exists(const std::string& fileName);
// Bytes that do not repeat, from a fixed seed.
std::string RandomBytes(size_t size, unsigned seed = 1);

// Runs a shell command line; answers its exit status and collects its standard output.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);
// Quotes a word for the shell.
std::string Quote(const std::string& word);
std::string Hex(const std::string& bytes);

}  // namespace w6::testing
