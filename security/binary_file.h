#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace w6 {

// A file opened for one job and closed in every case. Failures raise the file errors of
// security_errors.h with the reason from the operating system.
class TBinaryFile {
 public:
  static TBinaryFile OpenRead(const std::string& fileName);
  // Creates or truncates; `mode` applies when the file is new.
  static TBinaryFile Create(const std::string& fileName, mode_t mode = 0644);

  TBinaryFile(TBinaryFile&& other) noexcept;
  TBinaryFile& operator=(TBinaryFile&& other) noexcept;
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;
  ~TBinaryFile();

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

  // Reads up to buffer.size() bytes; fewer only at the end of the file.
  size_t Read(std::span<uint8_t> buffer);
  void Write(std::span<const uint8_t> data);
  void Write(const std::string& text);
  int64_t Size() const;
  void Seek(int64_t offset);
  // Closes now and reports a failure of the final write-back.
  void Close();

 private:
  TBinaryFile(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

  int fd_ = -1;
  std::string fileName_;
};

// The whole file as bytes.
std::string ReadWholeFile(const std::string& fileName);

bool FileExists(const std::string& fileName);
// Removes a file when present; a failure is ignored.
void DeleteFileQuietly(const std::string& fileName);

// Name parts of local paths (separator '/').
std::string ExtractFilePath(const std::string& fileName);  // with the trailing '/', or empty
std::string ExtractFileName(const std::string& fileName);
// The name part without its extension (everything from the last '.' of the name part).
std::string ExtractBaseName(const std::string& fileName);

// The final part of a name that came from elsewhere, where both '/' and '\' separate folders and a
// drive ("C:") may lead.
std::string ForeignFileName(const std::string& name);

// Creates an empty file of a fresh name "<folder><stem>-<random><extension>" that no other caller
// can be given (the name is taken with O_EXCL), and returns its name.
std::string CreateUniqueFile(const std::string& folder, const std::string& stem,
                             const std::string& extension, mode_t mode = 0600);

}  // namespace w6
