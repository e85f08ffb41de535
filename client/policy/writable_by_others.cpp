/*
 * Refuses a path whose write bit for others is set, naming its permission bits in octal and the
 * chmod that clears the bit.
 */
#include "client/policy/writable_by_others.h"

#include <sys/stat.h>

#include <cstdio>

#include "client/service/z5_errors.h"

namespace z5 {

void RefuseWritableByOthers(const std::string& path, const std::string& what) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0) return;
  char mode[8];
  // Only the permission bits are printed: a mode of 0100666 gives "0666".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  throw EZ5ClientError(what + " " + path + " may be written by every user (mode " + mode +
                       "): the data client does not run on files that others may change; take that right away "
                       "with chmod o-w " + path);
}

}  // namespace z5
