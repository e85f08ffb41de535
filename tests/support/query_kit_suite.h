#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/inproc_component.h"
#include "tests/support/temp_folder.h"
#include "tools/querykit/practice_generator.h"
#include "tools/querykit/query_kit_settings.h"

namespace z5::testing {

// The starter repository's blood-pressure audit of hypertensive patients over 65.
inline constexpr char kBloodPressureQuery[] = "{14F7A261-9174-450F-9019-E7BB6A6DCCAA}";

// A query suite for one test: a temporary Windows folder (`windir`) in which the runner library
// registers itself, so the suite's folder, settings and installed starter repository lie in it
// too; practices are generated and added on request. The previous `windir` comes back afterwards.
// Link the test with cvqk_core and give it the library's path (`$<TARGET_FILE:CvQKRunner>`).
//
//   TQueryKitSuite suite(QK_RUNNER_LIBRARY);
//   suite.AddPractice("A81001", cvqk::TPracticeRecipe::Of(500, "2026-12-01"));
//   auto runner = platform::CreateComObject<interfaces::IQKRunner>(interfaces::CLSID_QKRunner);
class TQueryKitSuite {
 public:
  explicit TQueryKitSuite(const std::string& runnerLibrary) {
    if (const char* old = ::getenv("windir")) previous_ = old;
    ::setenv("windir", windows_.path().c_str(), 1);
    platform::RegisterServerLibrary(runnerLibrary);
  }
  ~TQueryKitSuite() {
    if (previous_) {
      ::setenv("windir", previous_->c_str(), 1);
    } else {
      ::unsetenv("windir");
    }
  }
  TQueryKitSuite(const TQueryKitSuite&) = delete;
  TQueryKitSuite& operator=(const TQueryKitSuite&) = delete;

  std::string WindowsFolder() const { return windows_.path() + "/"; }
  cvqk::TQueryKitSettings Settings() const { return cvqk::TQueryKitSettings::FromRegistry(); }
  // A file name in a scratch folder of the test's own.
  std::string Path(const std::string& name) const { return windows_ / name; }

  // Generates a practice database and lets `alias` log in to it; answers the database's path.
  std::string AddPractice(const std::string& alias, const cvqk::TPracticeRecipe& recipe = {}) {
    const std::string path = Settings().SuiteFolder() + alias + ".db";
    cvqk::GeneratePractice(path, recipe);
    Settings().SetPractice(alias, path);
    return path;
  }

 private:
  TempFolder windows_;
  std::optional<std::string> previous_;
};

}  // namespace z5::testing
