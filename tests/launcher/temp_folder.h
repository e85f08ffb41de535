#pragma once

#include <filesystem>
#include <string>

namespace corvid::test {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

  // Creates an empty file `name` in the folder.
  void AddFile(const std::string& name) const;

 private:
  std::filesystem::path FPath;
};

}  // namespace corvid::test
