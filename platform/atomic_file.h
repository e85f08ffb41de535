#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace z5::platform {

// An exclusive advisory lock over the updates of one file, held on a hidden companion file
// (".<name>.lock" beside it) with an open-file-description lock. Such a lock belongs to this open
// file, so it serialises threads of one process as well as processes, and it goes away with its
// holder, also when that is killed. The companion file is created with `mode` (in a shared folder,
// shared_folder.h, open to the folder's group) and never removed (removing it would let two holders
// lock different files). Throws std::system_error.
class FileUpdateLock {
 public:
  FileUpdateLock(const std::string& path, mode_t mode);
  ~FileUpdateLock();
  FileUpdateLock(const FileUpdateLock&) = delete;
  FileUpdateLock& operator=(const FileUpdateLock&) = delete;

 private:
  int fd_ = -1;
};

// The whole content of a file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

// Replaces the file at `path` by `content` in one step: a uniquely named temp file beside it is
// written and flushed to disk, renamed over the file, and the folder flushed. Readers see the old
// or the new file, never a mix. The new file keeps the permission bits (and, where the process may
// set it, the owner) of the file it replaces; a new file gets `newFileMode`. In a shared folder
// (shared_folder.h) either mode is taken with the group's access, so the file stays the group's
// whichever of its users rewrites it. Throws std::system_error.
void ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newFileMode);

// Writes a file that takes the place of `name` in an open folder only once it is whole and on disk,
// never through what is there now: the bytes go into a new, uniquely named temp file beside it
// (".<name>.tmpXXXXXX", created exclusively, so no link or other name of an existing file is
// written through), which Commit flushes to disk and renames over the name, and then flushes the
// folder. Until then readers see the old file, or none; a writer that is destroyed uncommitted (an
// error, a throw) removes its temp file. The new file takes the permission bits (and, where the
// process may set it, the owner) of the file it replaces; a new name gets `newFileMode`.
//
// Not shared between threads. Throws std::system_error naming the file.
//
//   TAtomicFileWriter file(OpenFolderForWriting(folder, root, false), "tool.cfg", DefaultNewFileMode());
//   file.Write(block);
//   file.Commit();
class TAtomicFileWriter {
 public:
  TAtomicFileWriter(UniqueFd folder, std::string name, mode_t newFileMode, std::string shownPath = {});
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  void Write(std::string_view data);
  void Commit();
  // The file as a path, for messages.
  const std::string& Path() const { return shownPath_; }

 private:
  UniqueFd folder_;
  std::string name_;
  std::string tempName_;
  std::string shownPath_;
  UniqueFd file_;
  mode_t newFileMode_;
  bool committed_ = false;
};

// Removes temp files that ReplaceFileAtomically left behind for `path` when its process died.
// Only safe while holding the FileUpdateLock of `path`.
void RemoveStaleTempFiles(const std::string& path);

// The mode a program's new files get by default: 0666 less the process's umask.
mode_t DefaultNewFileMode();

}  // namespace z5::platform
