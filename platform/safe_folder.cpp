/*
 * Opens a folder for writing either by its whole path or, below a root, one part at a time. Normal
 * and WithoutTrailingSlash give LexicallyWithin comparable absolute texts, and LexicallyWithin
 * picks the route. Below the root each part is opened relative to the descriptor of the one above
 * with O_NOFOLLOW, so no part there can be a symbolic link. Folders made on that walk follow
 * shared_folder.h through IsSharedFolder and SharedMode. OpenFolderPath reads a descriptor's path
 * from /proc, and SplitPath splits a path at its last slash.
 */
#include "platform/safe_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/shared_folder.h"

namespace z5::platform {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Throw(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// lexically_normal removes "." and ".." without touching the file system, so "/x/./y/../z" becomes
// "/x/z".
fs::path Normal(const std::string& path) {
  std::error_code ignored;
  return fs::absolute(path, ignored).lexically_normal();
}

// The size check keeps a lone "/" intact: "/a//" becomes "/a", and "/" stays "/".
std::string WithoutTrailingSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::string OpenFolderPath(int fd) {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? std::string() : path.string();
}

// "a/b/c.txt" gives {"a/b/", "c.txt"}, "/x" gives {"/", "x"}, and "c.txt" gives {"./", "c.txt"}.
TPathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"./", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool LexicallyWithin(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string p = WithoutTrailingSlash(Normal(path).string());
  const std::string f = WithoutTrailingSlash(Normal(folder).string());
  // The prefix must end at a separator. With folder "/opt/p", "/opt/p/x" and "/opt/p" match but
  // "/opt/px" does not, and "/" contains every absolute path.
  return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || f == "/" || p[f.size()] == '/');
}

UniqueFd OpenFolderForWriting(const std::string& folder, const std::string& trustedRoot, bool create) {
  // Without a root, or for a folder outside it, the system resolves the whole path, links
  // included.
  if (trustedRoot.empty() || !LexicallyWithin(folder, trustedRoot)) {
    if (create) {
      std::error_code ignored;  // a folder that cannot be made fails the open below
      MakeFolders(folder, ignored);
    }
    UniqueFd fd(open(folder.c_str(), kFolderFlags));
    if (fd.get() < 0) Throw(errno, "open folder " + folder);
    return fd;
  }
  const fs::path root = Normal(trustedRoot);
  UniqueFd fd(open(root.c_str(), kFolderFlags));
  if (fd.get() < 0) Throw(errno, "open folder " + root.string());
  fs::path reached = root;
  // lexically_relative yields the parts below the root, e.g. "a", "b" for root "/r/" and folder
  // "/r/a/b/"; "." and the empty part of a trailing slash are skipped.
  for (const fs::path& part : Normal(folder).lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    reached /= part;
    UniqueFd next(openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    // EEXIST from mkdirat means another process made the part meanwhile; the reopen with
    // O_NOFOLLOW below still refuses a link.
    if (next.get() < 0 && errno == ENOENT && create) {
      const bool made = mkdirat(fd.get(), part.c_str(), 0777) == 0;
      if (!made && errno != EEXIST) Throw(errno, "create folder " + reached.string());
      next = UniqueFd(openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
      // Made in a practice folder its group shares: the group's too (shared_folder.h).
      if (made && next.get() >= 0 && IsSharedFolder(fd.get()) && fchmod(next.get(), S_ISGID | SharedMode(0700)) != 0) {
        Throw(errno, "create folder " + reached.string());
      }
    }
    if (next.get() < 0) {
      // errno is saved before fstatat can overwrite it, and a link in the part's place is reported
      // as ELOOP naming the link.
      const int error = errno;
      struct stat st {};
      if (fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        Throw(ELOOP, folder + " is reached through the link " + reached.string() + " inside " +
                         WithoutTrailingSlash(root.string()));
      }
      Throw(error, "open folder " + reached.string());
    }
    fd = std::move(next);
  }
  return fd;
}

}  // namespace z5::platform
