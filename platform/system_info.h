#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace z5::platform {

struct MemoryStatus {
  std::uint32_t MemoryLoad = 0;  // percent of physical memory in use
  std::uint64_t TotalPhys = 0;   // bytes
  std::uint64_t AvailPhys = 0;   // bytes
};

// Physical memory (sysinfo); nothing when the system does not tell.
std::optional<MemoryStatus> GetMemoryStatus();

// The name of the user this process runs as; nothing when the user database has no entry.
std::optional<std::string> GetLoggedOnUserName();

// The computer's host name; empty text when it cannot be read.
std::string GetHostName();

}  // namespace z5::platform
