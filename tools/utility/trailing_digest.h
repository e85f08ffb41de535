#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "tools/utility/sha256_digest.h"

namespace z5::utility {

// Hashes a file on a thread of its own while another thread is still writing it, reading just
// behind the writer (the bytes are still in the page cache). A download then costs the time of the
// transfer alone, not the transfer plus the hash, and the digest is that of the bytes in the file.
// The writer reports how far the file is written with Advance; HexDigest waits until all of it is
// hashed. Advance and HexDigest come from one thread; the destructor stops the reader and joins it.
//
//   TTrailingSha256 digest(fd);              // fd open for reading, at least until HexDigest
//   digest.Advance(bytesWrittenSoFar);       // after each write
//   std::string hex = digest.HexDigest();    // the whole file as written
class TTrailingSha256 {
 public:
  explicit TTrailingSha256(int fd);
  ~TTrailingSha256();
  TTrailingSha256(const TTrailingSha256&) = delete;
  TTrailingSha256& operator=(const TTrailingSha256&) = delete;

  void Advance(off_t written);
  // Throws what the reader met (a read error) as ECvFileError.
  std::string HexDigest();

 private:
  void Run();

  const int fd_;
  TSha256 digest_;  // the reader's until it has ended
  std::mutex mutex_;
  std::condition_variable changed_;
  off_t written_ = 0;
  bool ending_ = false;  // no more Advance: read to written_ and end
  std::atomic<bool> stopping_{false};  // also read between chunks, without the lock
  bool ended_ = false;
  std::string error_;
  std::thread reader_;
};

}  // namespace z5::utility
