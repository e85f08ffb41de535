/*
 * Reads the host's physical memory, the effective user's name and the host name through the C
 * library; each answers with nothing or empty text when its call fails.
 */
#include "platform/system_info.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <vector>

namespace z5::platform {

std::optional<MemoryStatus> GetMemoryStatus() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0 || info.totalram == 0) return std::nullopt;
  const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  MemoryStatus status;
  status.TotalPhys = static_cast<std::uint64_t>(info.totalram) * unit;
  // Free memory plus what the kernel gives back on demand (buffers), as "available" means elsewhere.
  status.AvailPhys = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
  // The clamp keeps the subtraction below from wrapping; e.g. 8 GiB total and 2 GiB available give
  // (8 - 2) * 100 / 8 = 75.
  if (status.AvailPhys > status.TotalPhys) status.AvailPhys = status.TotalPhys;
  status.MemoryLoad =
      static_cast<std::uint32_t>((status.TotalPhys - status.AvailPhys) * 100 / status.TotalPhys);
  return status;
}

std::optional<std::string> GetLoggedOnUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it sets no limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_name == nullptr) {
    return std::nullopt;
  }
  return std::string(result->pw_name);
}

std::string GetHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // when gethostname truncates it.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace z5::platform
