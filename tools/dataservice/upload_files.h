#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/service/server_result.h"

namespace z5::dataservice {

// The files being uploaded, kept open from one block to the next: a transfer is one call per
// block, and opening a file by name, locking and closing it cost more than writing the block. A
// file is closed after its last block, or when more than `maxOpen` are open and it is the one idle
// longest. A file removed meanwhile is looked for again by its name (and missed: a gap); the last
// block of one moved away is refused.
//
//   TUploadFiles files;
//   std::string reason;
//   if (files.Write(path, 0, block, block.size() < 4096, reason) != srOk) Log(reason);
//
// Thread-safe: blocks of one file go in one at a time, blocks of different files side by side.
// Only this object writes the files it is given while it lives (one server serves a store).
class TUploadFiles {
 public:
  explicit TUploadFiles(std::size_t maxOpen = 256) : maxOpen_(maxOpen) {}
  ~TUploadFiles();

  TUploadFiles(const TUploadFiles&) = delete;
  TUploadFiles& operator=(const TUploadFiles&) = delete;

  // Writes `bytes` at `startByte` of the file at `path`. Offset 0 starts the file afresh (creating
  // it and its folder); any other offset continues it and may not lie past its end. A `last` block makes the whole
  // file and its name durable before the answer. Answers srOk, srInvalid (a gap) or srError, with
  // the reason in `reason`.
  TServerResult Write(const std::string& path, std::int64_t startByte, std::string_view bytes,
                      bool last, std::string& reason);

  std::size_t OpenCount();

 private:
  struct File {
    std::mutex lock;  // held while a block goes in
    int fd = -1;      // closed with the last holder
    bool retired = false;
    std::uint64_t lastUse = 0;  // guarded by mutex_
    ~File();
  };

  std::shared_ptr<File> Take(const std::string& path);
  // Called with the file's lock held; later writers of that path open it afresh.
  void Forget(const std::string& path, File& file);

  const std::size_t maxOpen_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<File>> files_;
  std::uint64_t uses_ = 0;
};

}  // namespace z5::dataservice
