#include "client/service/file_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/exception.h"
#include "platform/safe_folder.h"
#include "platform/shared_folder.h"
#include "platform/unique_fd.h"

namespace z5 {
namespace {

bool IsFile(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CopyContents(int from, int to) {
  // The kernel copies (or clones) without a round trip through our memory where it can.
  while (true) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = read(from, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies `source` to a new file `destination` with its permission bits and times, flushed to disk
// before the source may go. A failed copy removes what it created.
bool CopyToNewFile(const std::string& source, int folder, const std::string& name) {
  platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || fstat(in.get(), &st) != 0) return false;
  // Exclusive: an existing destination, a link planted in its place included, fails the copy.
  platform::UniqueFd out(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool copied = CopyContents(in.get(), out.get()) && fchmod(out.get(), st.st_mode & 07777) == 0 &&
                      futimens(out.get(), times) == 0 && fsync(out.get()) == 0 && out.Close();
  if (!copied) unlinkat(folder, name.c_str(), 0);
  return copied;
}

// Gives a file the permission bits and (for root) the owner of the file it is to replace.
bool TakeOver(int fd, const struct stat& replaced) {
  if (geteuid() == 0 && fchown(fd, replaced.st_uid, replaced.st_gid) != 0) return false;
  return fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Copies `source` into a new temporary file beside `destination` and renames it over that file.
bool CopyOver(const std::string& source, const std::string& destination, const struct stat* replaced) {
  platform::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || fstat(in.get(), &st) != 0) return false;
  const std::filesystem::path target(destination);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmpXXXXXX")).string();
  platform::UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool copied = CopyContents(in.get(), out.get()) &&
                      (replaced ? TakeOver(out.get(), *replaced) : fchmod(out.get(), st.st_mode & 07777) == 0) &&
                      futimens(out.get(), times) == 0 && fsync(out.get()) == 0 && out.Close() &&
                      rename(temp.c_str(), destination.c_str()) == 0;
  if (!copied) unlink(temp.c_str());
  return copied;
}

void DeleteSource(const std::string& source) {
  struct stat st {};
  if (stat(source.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
    chmod(source.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
  if (unlink(source.c_str()) != 0) {
    const int error = errno;
    throw platform::Exception("Cannot delete " + source + " (code: " + std::to_string(error) + ")");
  }
}

void MakeFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made shows up as a failed copy
    platform::MakeFolders(folder.string(), ignored);
  }
}

}  // namespace

std::int64_t GetFileSize(const std::string& fileName) {
  platform::UniqueFd file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw platform::EFOpenError(platform::OpenErrorText(fileName, errno));
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) throw platform::EFOpenError(platform::OpenErrorText(fileName, EISDIR));
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t MoveFileForced(const std::string& source, const std::string& destination, const std::string& trustedRoot) {
  if (source == destination || !IsFile(source)) return 0;
  const std::string failed = "Failed to copy " + source + " to " + destination;
  const platform::TPathParts parts = platform::SplitPath(destination);
  platform::UniqueFd folder;
  try {
    folder = platform::OpenFolderForWriting(parts.Folder, trustedRoot, true);
  } catch (const std::system_error& e) {
    // A link inside the practice folder is named; a folder that cannot be made is a failed copy.
    if (e.code().value() == ELOOP) throw platform::Exception(failed + " (" + e.what() + ")");
    throw platform::Exception(failed);
  }
  if (renameat2(AT_FDCWD, source.c_str(), folder.get(), parts.Name.c_str(), RENAME_NOREPLACE) != 0) {
    if (!CopyToNewFile(source, folder.get(), parts.Name)) throw platform::Exception(failed);
    DeleteSource(source);
  }
  return GetFileSize(destination);
}

std::string MoveFileBeside(const std::string& source, const std::string& folder, const std::string& name,
                           const std::string& trustedRoot) {
  // Far more than any folder holds; past it something else is wrong and the move fails.
  constexpr int kMaxNumber = 10000;
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  for (int number = 1; number <= kMaxNumber; ++number) {
    const std::string destination =
        folder + (number == 1 ? name : stem + " (" + std::to_string(number) + ")" + extension);
    struct stat st {};
    if (lstat(destination.c_str(), &st) == 0) continue;
    try {
      MoveFileForced(source, destination, trustedRoot);
      return destination;
    } catch (const platform::Exception&) {
      // Taken by someone else in the meantime: try the next name; any other failure stands.
      if (lstat(destination.c_str(), &st) != 0) throw;
    }
  }
  throw platform::Exception("Failed to copy " + source + " to " + folder + name);
}

std::int64_t MoveFileReplacing(const std::string& source, const std::string& destination) {
  if (source == destination || !IsFile(source)) return 0;
  MakeFolderOf(destination);
  struct stat old {};
  const bool replacing = stat(destination.c_str(), &old) == 0;
  bool renamed = false;
  if (replacing) {
    platform::UniqueFd file(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    renamed = file.get() >= 0 && TakeOver(file.get(), old) &&
              rename(source.c_str(), destination.c_str()) == 0;
  } else {
    renamed = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
  }
  if (!renamed) {
    // Another file system: the copy goes in beside the destination and replaces it in one step.
    if (!CopyOver(source, destination, replacing ? &old : nullptr)) {
      throw platform::Exception("Failed to copy " + source + " to " + destination);
    }
    DeleteSource(source);
  }
  return GetFileSize(destination);
}

}  // namespace z5
