/*
 * Tests the logging layer: InitLogging reads its threshold from a level file in the folder named
 * by windir. The test also checks the "<type>: <text>" lines that reach the installed sink,
 * formatted messages, and the assertion raised for an unknown message kind.
 */
#include "security/cvf_logging.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "security/security_errors.h"

namespace w6 {
namespace {

using testing::TLogCapture;
using testing::TWindowsFolder;

void SendOneOfEach() {
  LogEnter("Routine");
  LogMessage("debug", lkDebug);
  LogMessage("info", lkInfo);
  LogMessage("warning", lkWarning);
  LogMessage("error", lkError);
  LogExit("Routine");
}

TEST(CVFLogging, LevelFileDecidesWhatIsSent) {
  const std::vector<std::string> everything = {"EnterMethod: Routine", "Note: debug", "Info: info",
                                               "Warning: warning", "Error: error", "ExitMethod: Routine"};
  struct Case {
    const char* level;  // nullptr: no file
    uint8_t threshold;
    std::vector<std::string> sent;
  };
  // The thresholds follow 4 minus the level, wrapped to a byte: "5" gives 255, and "260" wraps to
  // 4 and gives 0. A missing or non-numeric file gives 2. Enter and exit lines appear only at
  // threshold 0.
  const Case cases[] = {
      {nullptr, 2, {"Warning: warning", "Error: error"}},
      {"0", 4, {}},
      {"1", 3, {"Error: error"}},
      {"2", 2, {"Warning: warning", "Error: error"}},
      {"3", 1, {"Info: info", "Warning: warning", "Error: error"}},
      {"4", 0, everything},
      {"5", 255, {}},
      {"260", 0, everything},
      {"-1", 5, {}},
      {"many", 2, {"Warning: warning", "Error: error"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so a level file from an earlier case cannot linger.
    TWindowsFolder windows;
    if (c.level != nullptr) windows.SetLevel(c.level);
    InitLogging();
    EXPECT_EQ(LogThreshold(), c.threshold) << (c.level ? c.level : "no file");
    TLogCapture capture;
    SendOneOfEach();
    EXPECT_EQ(capture.lines, c.sent) << (c.level ? c.level : "no file");
  }
}

TEST(CVFLogging, FormatsAndRefusesUnknownKinds) {
  TWindowsFolder windows;
  windows.SetLevel("4");
  InitLogging();
  TLogCapture capture;
  LogFormat("Source file %s does not exist", std::tuple{std::string("a.txt")}, lkWarning);
  LogFormat("[%s] %s (%d)", std::tuple{"ECipherError", "Invalid file format", 7}, lkError);
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"Warning: Source file a.txt does not exist",
                                                     "Error: [ECipherError] Invalid file format (7)"}));
  try {
    LogMessage("x", static_cast<TLogKind>(4));
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Reached unexpected location in code (CVFLogging)");
  }
}

}  // namespace
}  // namespace w6
