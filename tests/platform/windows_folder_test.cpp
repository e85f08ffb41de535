#include "platform/windows_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Case {
  const char* env;  // nullptr: unset
  std::string expected;
};

TEST(WindowsFolder, FromEnvironmentWithTrailingSlash) {
  const Case cases[] = {
      {nullptr, "/etc/corvidsoft/"},
      {"", "/etc/corvidsoft/"},
      {"/tmp/win", "/tmp/win/"},
      {"/tmp/win/", "/tmp/win/"},
  };
  for (const auto& c : cases) {
    if (c.env == nullptr) {
      unsetenv("windir");
    } else {
      setenv("windir", c.env, 1);
    }
    EXPECT_EQ(z5::platform::WindowsFolder(), c.expected) << (c.env ? c.env : "(unset)");
  }
  unsetenv("windir");
}

}  // namespace
