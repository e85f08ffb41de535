/*
 * Streams a local file into a fetch sink in 1 MiB reads. It refuses anything that is not a regular
 * file, reports the file's size before the first read, and checks the cancel signal before every
 * read, so a cancel takes effect between chunks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_errors.h"
#include "platform/unique_fd.h"
#include "tools/utility/source_fetch.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

// Large enough to stream at disk speed, small enough that a cancel is seen within milliseconds.
constexpr std::size_t kChunk = 1u << 20;

}  // namespace

bool FetchFile(const std::string& path, IFetchSink& sink, const TCancelSignal* cancel) {
  const platform::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw ECvDownloadError(platform::OpenErrorText(path, errno));
  struct stat info {};
  // fstat runs on the open descriptor, so the file checked is the very file that is read, even if
  // the path changes meanwhile.
  if (fstat(file.get(), &info) != 0) throw ECvDownloadError(platform::OpenErrorText(path, errno));
  // Folders, devices and pipes are refused here; their st_size would give the sink no real total.
  if (!S_ISREG(info.st_mode)) throw ECvDownloadError("Cannot open file \"" + path + "\". Not a regular file");
  sink.SetTotal(info.st_size);

  const auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    if (cancel != nullptr && cancel->Raised()) return false;
    const ssize_t n = read(file.get(), buffer.get(), kChunk);
    // A read interrupted by a signal has transferred nothing and is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ECvDownloadError("Cannot read file \"" + path + "\". " + std::strerror(errno));
    // A zero-byte read is end of file: every byte has gone to the sink.
    if (n == 0) return true;
    sink.Write(buffer.get(), static_cast<std::size_t>(n));
  }
}

}  // namespace z5::utility
