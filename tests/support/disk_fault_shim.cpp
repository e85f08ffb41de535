// A preloaded library (LD_PRELOAD) that makes the file-writing calls of a process fail on request
// with the error a test chooses (ENOSPC, EIO, ...), as a full or failing disk would. It stands in
// front of the C library for the calls that create, write, flush, close and rename files (and, when
// asked, remove them), and touches only files under one folder the test names, so that the
// process's other output (its log elsewhere, the test's own report) goes on as usual. The test controls it through the functions
// below, found with dlsym (see disk_faults.h); while no rule is set every call passes straight on.
//
// Calls made inside the C library itself (stdio's own flushing) cannot be reached from here, so the
// stdio calls that lead to them (fwrite, fflush, fclose) are checked at their entry instead.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Rule {
  std::mutex mutex;
  std::atomic<bool> active{false};
  std::string prefix;
  int error = 0;
  int nth = 0;           // fail only the nth matching call; 0: every one
  bool partial = false;  // the first failing write writes half its data first, as a filling disk does
  bool removals = false;  // removing files under the folder fails too (only when asked for)
  bool flushesOnly = false;  // only the flushes to disk (fsync, fdatasync) fail
  int calls = 0;
  int injected = 0;
};

Rule& TheRule() {
  static Rule rule;
  return rule;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string PathOfFd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

enum class Verdict { Pass, Fail, FailPartly };

// Counts a call on `path` and decides its fate under the rule.
Verdict Judge(const std::string& path, bool flush = false) {
  Rule& rule = TheRule();
  if (!rule.active.load(std::memory_order_acquire) || path.empty()) return Verdict::Pass;
  std::lock_guard lock(rule.mutex);
  if (!rule.active || path.compare(0, rule.prefix.size(), rule.prefix) != 0) return Verdict::Pass;
  if (rule.flushesOnly && !flush) return Verdict::Pass;
  ++rule.calls;
  if (rule.nth != 0 && rule.calls != rule.nth) return Verdict::Pass;
  const bool first = rule.injected++ == 0;
  return rule.partial && first ? Verdict::FailPartly : Verdict::Fail;
}

Verdict JudgeFd(int fd, bool flush = false) {
  return TheRule().active.load(std::memory_order_acquire) ? Judge(PathOfFd(fd), flush) : Verdict::Pass;
}

int Error() { return TheRule().error; }

// Descriptors written to since they were opened: only their close can report a lost write.
constexpr int kTrackedFds = 4096;
std::atomic<bool> g_written[kTrackedFds];

void MarkWritten(int fd, bool written) {
  if (fd >= 0 && fd < kTrackedFds) g_written[fd].store(written, std::memory_order_relaxed);
}

bool WasWritten(int fd) { return fd >= 0 && fd < kTrackedFds && g_written[fd].load(std::memory_order_relaxed); }

// An open that creates a file fails under the rule; opening one that exists does not count.
bool CreateFails(const char* path, int flags) {
  return (flags & O_CREAT) != 0 && path != nullptr && TheRule().active.load(std::memory_order_acquire) &&
         access(path, F_OK) != 0 && Judge(path) != Verdict::Pass;
}

int Failed() {
  errno = Error();
  return -1;
}

}  // namespace

extern "C" {

// ---- Control, for the test ----------------------------------------------------------------------

// Every later matching call under `prefix` fails with `error` (only the nth one when nth > 0).
__attribute__((visibility("default"))) void z5_disk_faults_set(const char* prefix, int error, int nth, int partial) {
  Rule& rule = TheRule();
  std::lock_guard lock(rule.mutex);
  rule.prefix = prefix;
  rule.error = error;
  rule.nth = nth;
  rule.partial = partial != 0;
  rule.removals = false;
  rule.flushesOnly = false;
  rule.calls = 0;
  rule.injected = 0;
  rule.active.store(true, std::memory_order_release);
}

// From now on, removing a file under the rule's folder fails as well.
__attribute__((visibility("default"))) void z5_disk_faults_refuse_removal() {
  Rule& rule = TheRule();
  std::lock_guard lock(rule.mutex);
  rule.removals = true;
}

// From now on, only the flushes to disk under the rule's folder fail: everything is written, and
// nothing is known to be on the disk.
__attribute__((visibility("default"))) void z5_disk_faults_flushes_only() {
  Rule& rule = TheRule();
  std::lock_guard lock(rule.mutex);
  rule.flushesOnly = true;
}

__attribute__((visibility("default"))) void z5_disk_faults_clear() {
  Rule& rule = TheRule();
  std::lock_guard lock(rule.mutex);
  rule.active.store(false, std::memory_order_release);
}

// Faults injected since the rule was set.
__attribute__((visibility("default"))) int z5_disk_faults_injected() {
  Rule& rule = TheRule();
  std::lock_guard lock(rule.mutex);
  return rule.injected;
}

// ---- The calls stood in front of -----------------------------------------------------------------

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  switch (JudgeFd(fd)) {
    case Verdict::Pass:
      MarkWritten(fd, true);
      return real(fd, data, size);
    case Verdict::FailPartly:
      MarkWritten(fd, true);
      if (size > 1) return real(fd, data, size / 2);
      [[fallthrough]];
    case Verdict::Fail:
      break;
  }
  return Failed();
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static const auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (JudgeFd(fd) != Verdict::Pass) return Failed();
  MarkWritten(fd, true);
  return real(fd, iov, count);
}

int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  return JudgeFd(fd, true) == Verdict::Pass ? real(fd) : Failed();
}

int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  return JudgeFd(fd, true) == Verdict::Pass ? real(fd) : Failed();
}

// A failing close still closes, as the kernel's does. Only a descriptor written to can fail here.
int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const Verdict verdict = WasWritten(fd) ? JudgeFd(fd) : Verdict::Pass;
  MarkWritten(fd, false);
  const int result = real(fd);
  return verdict == Verdict::Pass ? result : Failed();
}

int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  return Judge(to) == Verdict::Pass ? real(from, to) : Failed();
}

// A removal fails only where the test asked for it (a folder the process may read but not change);
// otherwise a process's clean-up after a failed write goes on as usual.
bool RemovalFails(const char* path) {
  Rule& rule = TheRule();
  if (!rule.active.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lock(rule.mutex);
    if (!rule.removals) return false;
  }
  return Judge(path) != Verdict::Pass;
}

int unlink(const char* path) {
  static const auto real = Next<int (*)(const char*)>("unlink");
  return RemovalFails(path) ? Failed() : real(path);
}

int remove(const char* path) {
  static const auto real = Next<int (*)(const char*)>("remove");
  return RemovalFails(path) ? Failed() : real(path);
}

// The mode argument is there only when the flags ask for one.
#define Z5_MODE_ARGUMENT(flags, mode)                                   \
  mode_t mode = 0;                                                      \
  if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {                         \
    va_list args;                                                       \
    va_start(args, flags);                                              \
    mode = static_cast<mode_t>(va_arg(args, int));                      \
    va_end(args);                                                       \
  }

int open(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  Z5_MODE_ARGUMENT(flags, mode)
  return CreateFails(path, flags) ? Failed() : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open64");
  Z5_MODE_ARGUMENT(flags, mode)
  return CreateFails(path, flags) ? Failed() : real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  Z5_MODE_ARGUMENT(flags, mode)
  return CreateFails(path, flags) ? Failed() : real(dirfd, path, flags, mode);
}

int mkostemp(char* pattern, int flags) {
  static const auto real = Next<int (*)(char*, int)>("mkostemp");
  return Judge(pattern) == Verdict::Pass ? real(pattern, flags) : Failed();
}

int mkstemp(char* pattern) {
  static const auto real = Next<int (*)(char*)>("mkstemp");
  return Judge(pattern) == Verdict::Pass ? real(pattern) : Failed();
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static const auto real = Next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (JudgeFd(fileno(stream)) != Verdict::Pass) {
    errno = Error();
    return 0;
  }
  MarkWritten(fileno(stream), true);
  return real(data, size, count, stream);
}

int fflush(FILE* stream) {
  static const auto real = Next<int (*)(FILE*)>("fflush");
  if (stream == nullptr || JudgeFd(fileno(stream)) == Verdict::Pass) return real(stream);
  errno = Error();
  return EOF;
}

// A failing fclose still closes the stream, as the C library's does.
int fclose(FILE* stream) {
  static const auto real = Next<int (*)(FILE*)>("fclose");
  const int fd = fileno(stream);
  const Verdict verdict = WasWritten(fd) ? JudgeFd(fd) : Verdict::Pass;
  MarkWritten(fd, false);
  const int result = real(stream);
  if (verdict == Verdict::Pass) return result;
  errno = Error();
  return EOF;
}

}  // extern "C"
