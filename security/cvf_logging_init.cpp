/*
 * Sets the log threshold from the logging file. Level 2 gives 2 (warnings and errors), Level 4
 * gives 0 (everything), and Level 5 wraps to 255 (nothing).
 */
#include <atomic>

#include "platform/ini_profile.h"
#include "platform/windows_folder.h"
#include "security/cvf_logging.h"

namespace w6 {

extern std::atomic<uint8_t> gLogThreshold;

void InitLogging() {
  const z5::platform::IniFile ini(z5::platform::WindowsFolder() + "CorvidLogging.INI");
  const int level = ini.ReadInteger("Logging", "Level", 2);
  gLogThreshold.store(static_cast<uint8_t>(4u - static_cast<unsigned>(level)), std::memory_order_relaxed);
}

}  // namespace w6
