/*
 * Writes prefixed lines to stderr, one caller at a time under a function-local mutex.
 */
#include "tools/dataservice/server_log.h"

#include <cstdio>
#include <mutex>

namespace z5::dataservice {

void LogLine(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "z5-dataservice: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace z5::dataservice
