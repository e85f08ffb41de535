#include "client/policy/protected_files.h"

#include <strings.h>
#include <sys/stat.h>

#include "client/policy/policy_path.h"
#include "client/policy/practice_policy.h"
#include "platform/file_name.h"

namespace z5 {
namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

void RefuseProtectedFile(const std::string& target, const std::vector<std::string>& protectedFiles) {
  const std::string resolved = ResolvedPath(target);
  for (const std::string& file : protectedFiles) {
    const std::string name = platform::BareFileName(file);
    // The name alone, in any case and in any folder: a file system that ignores case, or a copy the
    // client is pointed at later, makes any other spelling the same file.
    const bool named = strcasecmp(platform::BareFileName(target).c_str(), name.c_str()) == 0 ||
                       strcasecmp(platform::BareFileName(resolved).c_str(), name.c_str()) == 0;
    if (named || resolved == ResolvedPath(file) || SameFile(target, file)) {
      throw EZ5PolicyRefusal("The INI file " + target + " is refused: " + name +
                             " is the deployment's own and no Config event may change it");
    }
  }
}

}  // namespace z5
