/*
 * Finds the run's root folder in the user's data directory. The constructor makes sure the root
 * always ends with '/'.
 */
#include "tools/mainjob/main_job_folders.h"

#include <cstdlib>
#include <stdexcept>

namespace z5::mainjob {

// XDG_DATA_HOME counts only when it is an absolute path. Otherwise HOME is used, so HOME=/home/u
// gives /home/u/.local/share/z5/run/.
TMainJobFolders TMainJobFolders::InDataHome() {
  std::string dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    dataHome = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    dataHome = std::string(home) + "/.local/share";
  } else {
    throw std::runtime_error("neither XDG_DATA_HOME nor HOME names a folder for the run");
  }
  return TMainJobFolders(dataHome + "/z5/run/");
}

TMainJobFolders::TMainJobFolders(std::string root) : Root(std::move(root)) {
  // An empty root becomes "/".
  if (Root.empty() || Root.back() != '/') Root += '/';
}

}  // namespace z5::mainjob
