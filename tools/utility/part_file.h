#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace z5::utility {

// A file written under a temporary name beside its final name (".<name>.XXXXXX" in the same
// folder, so the last step is a rename within one file system) and renamed over the final name
// only once it is complete and on disk. Whoever looks at the final name sees the old file or the
// whole new one, never a part. Until Commit, the temporary file is removed when the object goes.
// One thread at a time.
//
//   TPartFile part(target);      // throws EFCreateError naming the target
//   part.Write(data, size);      // as often as needed
//   part.Commit(0755);           // or KeepAttributesOf(target) first, then Commit
class TPartFile {
 public:
  explicit TPartFile(std::string finalName);
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  const std::string& FinalName() const { return finalName_; }
  const std::string& TempName() const { return tempName_; }
  // Open for reading and writing until Commit.
  int Fd() const { return fd_.get(); }
  off_t Written() const { return written_; }

  void Write(const char* data, std::size_t size);
  // Flushes to disk, sets the permission bits, renames over the final name and flushes the folder.
  void Commit(mode_t mode);
  // Commit with the permission bits (and, where the process may set it, the owner) of the file now
  // at `path`, or `modeWhenMissing` when there is none.
  void CommitKeeping(const std::string& path, mode_t modeWhenMissing);

 private:
  std::string finalName_;
  std::string tempName_;
  platform::UniqueFd fd_;
  off_t written_ = 0;
  off_t flushed_ = 0;  // where write-back was last started
  bool committed_ = false;
};

// The permission bits of a new program file: those of any new file of the process, plus execute
// wherever read is allowed.
mode_t ProgramFileMode();

// Flushes a folder's entries to disk (after a rename in it); errors are ignored.
void SyncFolderOf(const std::string& path);

}  // namespace z5::utility
