/*
 * A background reader hashes a file that another thread is writing. The writer publishes its
 * progress through Advance. The reader wakes, takes a snapshot of that offset, hashes up to it
 * with pread outside the lock, and waits again. HexDigest marks the end, waits for the reader to
 * catch up, and only then touches digest_, which the reader has stopped using.
 */
#include "tools/utility/trailing_digest.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

constexpr std::size_t kChunk = 1u << 20;

}  // namespace

TTrailingSha256::TTrailingSha256(int fd) : fd_(fd) {
  reader_ = std::thread([this] { Run(); });
}

TTrailingSha256::~TTrailingSha256() {
  {
    const std::lock_guard lock(mutex_);
    // stopping_ is set under the mutex so that a reader that is just about to wait cannot miss the
    // notification.
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void TTrailingSha256::Advance(off_t written) {
  {
    const std::lock_guard lock(mutex_);
    written_ = written;
  }
  changed_.notify_all();
}

std::string TTrailingSha256::HexDigest() {
  std::unique_lock lock(mutex_);
  ending_ = true;
  changed_.notify_all();
  // Blocks until the reader has hashed every byte written so far, hit an error, or been stopped.
  changed_.wait(lock, [this] { return ended_; });
  if (!error_.empty()) throw ECvFileError(error_);
  return digest_.HexDigest();
}

void TTrailingSha256::Run() {
  const auto buffer = std::make_unique<char[]>(kChunk);
  off_t hashed = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || ending_ || written_ > hashed; });
    // An end request with nothing left to hash finishes the loop. With bytes still outstanding, it
    // reads them first.
    if (stopping_ || (ending_ && written_ <= hashed)) break;
    const off_t until = written_;
    // The lock is released during the reads so that Advance never waits on disk I/O.
    lock.unlock();
    std::string error;
    while (hashed < until && !stopping_) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(until - hashed, kChunk));
      // pread at an explicit offset leaves the writer's file position untouched. With written_ at
      // 3 MiB, this reads chunks at offsets 0, 1 MiB and 2 MiB.
      const ssize_t n = pread(fd_, buffer.get(), want, hashed);
      if (n < 0 && errno == EINTR) continue;
      // A read of zero bytes below the reported length means the file is shorter than Advance
      // claimed, and it is reported as an error.
      if (n <= 0) {
        error =
            std::string("Cannot read back the download: ") + (n == 0 ? "the file is shorter" : std::strerror(errno));
        break;
      }
      digest_.Update(buffer.get(), static_cast<std::size_t>(n));
      hashed += n;
    }
    lock.lock();
    if (!error.empty()) {
      error_ = error;
      break;
    }
  }
  // Set under the lock, then announced; HexDigest's wait sees it only after every update to
  // digest_ has happened.
  ended_ = true;
  lock.unlock();
  changed_.notify_all();
}

}  // namespace z5::utility
