/*
 * Applies the shared-folder rules: a folder is shared when it is a directory with the set-group-ID
 * bit, and SharedMode then widens the owner's bits to the group. IsSharedFolder is the test behind
 * ModeInFolder, ShareLikeFolder and MakeFolders, which apply SharedMode to a mode about to be
 * given, an open file and newly made folders.
 */
#include "platform/shared_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace z5::platform {

bool IsSharedFolder(const char* folder) {
  struct stat st {};
  // An empty name stands for the current folder, because stat("") fails.
  return ::stat(*folder == '\0' ? "." : folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

bool IsSharedFolder(int folderFd) {
  struct stat st {};
  return ::fstat(folderFd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

mode_t ModeInFolder(const std::string& folder, mode_t mode) {
  return IsSharedFolder(folder.c_str()) ? (SharedMode(mode) & 0777) : mode;
}

bool ShareLikeFolder(int fd, const char* folder, mode_t mode) {
  if (!IsSharedFolder(folder)) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // A folder keeps the set-group-ID bit, but a file gets only permission bits: mode 0600 becomes
  // 0660 either way.
  const mode_t wanted = S_ISDIR(st.st_mode) ? SharedMode(mode) : (SharedMode(mode) & 0777);
  // Another user's file, or one already at the wanted mode, is left alone. The comparison of the
  // low twelve bits avoids a needless fchmod.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == wanted) return true;
  return ::fchmod(fd, wanted) == 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A path directly under the root gives "/": "/x" gives "/", and "/a/b" gives "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

void MakeFolders(const std::string& folder, std::error_code& error) {
  error.clear();
  namespace fs = std::filesystem;
  const fs::path path = fs::path(folder).lexically_normal();
  if (path.empty()) return;
  fs::path made;
  for (const fs::path& part : path) {
    if (part.empty()) continue;  // the trailing separator of "a/b/"
    // parent is the folder above this part. It is "/" or "" for the first part, and "" is read by
    // IsSharedFolder as the current folder.
    const std::string parent = made.empty() ? (path.is_absolute() ? "/" : "") : made.string();
    made /= part;
    if (::mkdir(made.c_str(), 0777) == 0) {
      // mkdir's mode went through the umask; in a shared parent chmod sets the whole mode, naming
      // the set-group-ID bit that the folder took from its parent.
      if (IsSharedFolder(parent.c_str()) && ::chmod(made.c_str(), S_ISGID | SharedMode(0700)) != 0) {
        error.assign(errno, std::generic_category());
        return;
      }
      continue;
    }
    if (errno != EEXIST) {
      error.assign(errno, std::generic_category());
      return;
    }
    struct stat st {};
    // stat follows links, so an existing link to a folder passes; any other non-folder stops the
    // walk with ENOTDIR.
    if (::stat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error.assign(ENOTDIR, std::generic_category());
      return;
    }
  }
}

}  // namespace z5::platform
