/*
 * Creates a uniquely named folder under the system temp folder and removes it with all its
 * contents on destruction; files are added to it empty by name.
 */
#include "tests/launcher/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvid::test {

TTempFolder::TTempFolder() {
  // mkdtemp overwrites the six X's in place, so pattern holds the created path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvid-launcher-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(FPath, ignored);
}

void TTempFolder::AddFile(const std::string& name) const {
  std::ofstream file(FPath / name);
  if (!file) throw std::runtime_error("cannot create " + (FPath / name).string());
}

}  // namespace corvid::test
