/*
 * Implements the fixture's static helpers, which reach the component through its interfaces: a
 * status poll, waiting until a download ends, reading a string property and the last error, and
 * listing dot-files. Every string the component hands back goes through Take, which copies it and
 * frees it.
 */
#include "tests/tools/utility/utility_server_fixture.h"

#include "tests/support/child_process.h"

namespace z5::utility::testing {

using platform::BSTR;

namespace {

// Takes ownership of the string; null becomes empty.
std::string Take(BSTR text) {
  std::string value = text != nullptr ? text : "";
  platform::SysFreeString(text);
  return value;
}

}  // namespace

DownloadStatus UtilityServerTest::Poll(const TComPtr<ICorvidApplication>& app) {
  DownloadStatus s;
  BSTR error = nullptr;
  BSTR stage = nullptr;
  EXPECT_EQ(app->GetDownloadStatus(&s.Status, &s.Total, &s.Done, &error, &stage), platform::S_OK);
  s.ErrorText = Take(error);
  s.StageText = Take(stage);
  return s;
}

DownloadStatus UtilityServerTest::WaitForEnd(const TComPtr<ICorvidApplication>& app) {
  DownloadStatus s;
  // The lambda stores each poll in s, so s holds the last answer; any status but 1 ends the wait.
  EXPECT_TRUE(z5::testing::WaitUntil([&] { return (s = Poll(app)).Status != 1; })) << "still running";
  return s;
}

std::string UtilityServerTest::Text(platform::HRESULT (ICorvidApplication::*method)(BSTR*),
                                    const TComPtr<ICorvidApplication>& app) {
  BSTR text = nullptr;
  // Calls the chosen string getter through the member-function pointer on the raw interface.
  EXPECT_EQ((app.Get()->*method)(&text), platform::S_OK);
  return Take(text);
}

std::string UtilityServerTest::LastError(platform::IUnknown* object) {
  TComPtr<platform::ILastErrorInfo> info;
  // Objects without the last-error interface answer a fixed placeholder.
  if (platform::Failed(object->QueryInterface(platform::ILastErrorInfo::IID, info.Put()))) return "(no error info)";
  BSTR description = nullptr;
  // The result is not checked; if description stays null, Take answers an empty string.
  info->GetLastErrorDescription(&description);
  return Take(description);
}

std::vector<std::string> UtilityServerTest::HiddenFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload means a missing folder yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Only the bare file name is kept, also for files in subfolders.
    if (name.front() == '.') names.push_back(name);
  }
  return names;
}

}  // namespace z5::utility::testing
