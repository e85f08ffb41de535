/*
 * Wraps a POSIX file descriptor in a move-only owner that closes it on destruction. It adds
 * helpers for reading a whole file, checking that a file exists, splitting names and creating
 * unique files. Open failures carry the name and the errno reason. Read and Write retry on EINTR
 * and loop until the request is met, or for reads until end of file. A moved-from object holds -1,
 * which the destructor and Close skip.
 */
#include "security/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "security/security_errors.h"

namespace w6 {
TBinaryFile TBinaryFile::OpenRead(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(z5::platform::OpenErrorText(fileName, errno));
  return TBinaryFile(fd, fileName);
}

TBinaryFile TBinaryFile::Create(const std::string& fileName, mode_t mode) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw EFCreateError(z5::platform::CreateErrorText(fileName, errno));
  return TBinaryFile(fd, fileName);
}

TBinaryFile::TBinaryFile(TBinaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), fileName_(std::move(other.fileName_)) {}

// Closes the descriptor this object held before taking over the other one; a self-move changes
// nothing.
TBinaryFile& TBinaryFile::operator=(TBinaryFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    fileName_ = std::move(other.fileName_);
  }
  return *this;
}

TBinaryFile::~TBinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TBinaryFile::Read(std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    // A short read does not end the loop: it goes on until the buffer is full or read returns 0.
    const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void TBinaryFile::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error");
    }
    // write may accept only part of the data, so the rest is offered again.
    done += static_cast<size_t>(n);
  }
}

void TBinaryFile::Write(const std::string& text) {
  Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int64_t TBinaryFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EReadError("Stream read error");
  return st.st_size;
}

void TBinaryFile::Seek(int64_t offset) {
  if (::lseek(fd_, offset, SEEK_SET) < 0) throw EReadError("Stream read error");
}

void TBinaryFile::Close() {
  if (fd_ < 0) return;
  // The descriptor is set to -1 before the result is checked, so the destructor never closes it a
  // second time. EINTR is not reported as a failure.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) throw EWriteError("Stream write error");
}

std::string ReadWholeFile(const std::string& fileName) {
  auto file = TBinaryFile::OpenRead(fileName);
  std::string data;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const size_t n = file.Read(buffer);
    data.append(reinterpret_cast<const char*>(buffer.data()), n);
    // A short read means end of file, because Read otherwise fills the buffer. An empty file ends
    // after one call with n = 0.
    if (n < buffer.size()) break;
  }
  return data;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // Only regular files count, so a folder, an empty name or a name that stat cannot reach gives
  // false.
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileQuietly(const std::string& fileName) {
  // The result of unlink is ignored, and an empty name is never passed on.
  if (!fileName.empty()) ::unlink(fileName.c_str());
}

std::string ExtractFilePath(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  // For example, "/a/b.txt" gives "/a/", and "b.txt" gives "".
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ExtractBaseName(const std::string& fileName) {
  std::string name = ExtractFileName(fileName);
  // The dot is searched for after the folder is cut off, so a dot in a folder name is never taken:
  // "/x.d/file" stays "file", and "a.tar.gz" gives "a.tar".
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ForeignFileName(const std::string& name) {
  // For example, "C:\dir\f.txt" and "c:f.txt" both give "f.txt".
  const auto sep = name.find_last_of("/\\:");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

std::string CreateUniqueFile(const std::string& folder, const std::string& stem,
                             const std::string& extension, mode_t mode) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + stem + "-";
    // Eight characters drawn from 62 per try. Uniqueness rests on O_EXCL below, not on the random
    // draw.
    for (int i = 0; i < 8; ++i) name += kChars[random() % (sizeof(kChars) - 1)];
    name += extension;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    error = errno;
    // Only a name clash leads to another try; any other error, such as a missing folder, fails at
    // once.
    if (error != EEXIST) {
      throw EFCreateError(z5::platform::CreateErrorText(name, error));
    }
  }
  // After 100 clashes the error names the pattern without its random part, with EEXIST as the
  // reason.
  throw EFCreateError(z5::platform::CreateErrorText(folder + stem + extension, error));
}

}  // namespace w6
