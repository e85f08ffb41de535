#include "tools/querykit/shared_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace cvqk {

void MakeSharedFolder(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder.has_filename() ? folder : folder.parent_path();
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), "Cannot make " + path.string());
    return;
  }
  if (path.has_parent_path() && path.parent_path() != path) MakeSharedFolder(path.parent_path());
  if (::mkdir(path.c_str(), kSharedFolderMode) != 0) {
    if (errno == EEXIST) return;  // another runner made it first
    throw std::system_error(errno, std::generic_category(), "Cannot make " + path.string());
  }
  // mkdir's mode passed through the umask; chmod sets it whole, so the inherited set-group-ID bit
  // is named again to keep it.
  if (::stat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), (st.st_mode & S_ISGID) | kSharedFolderMode) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot set the mode of " + path.string());
  }
}

}  // namespace cvqk
