#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/cvs_lib.h"
#include "platform/com_ptr.h"
#include "platform/inproc_component.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/plain_http.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utility_catalog.h"
#include "tests/support/windows_folder.h"

namespace z5::utility::testing {

using interfaces::ICorvidApplication;
using interfaces::ICVSLib;
using platform::TComPtr;

inline const std::string kLibrary = std::filesystem::canonical(CV_UTILITY_SERVER_LIBRARY).string();

// What GetDownloadStatus answered.
struct DownloadStatus {
  int32_t Status = -1;
  int32_t Total = -1;
  int32_t Done = -1;
  std::string ErrorText;
  std::string StageText;
};

// The real component, registered in a fresh Windows folder, with a work folder for installed files
// and sources, an installer folder and a web server on loopback.
class UtilityServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    z5::testing::AllowPlainHttp(windows_.path());  // the loopback web server speaks plain http
    platform::RegisterServerLibrary(kLibrary);
    server_ = platform::CreateComObject<ICVSLib>(interfaces::CLSID_CVSLib);
    platform::OleCheck(server_->Prepare(0), server_.Get());
  }

  // The application, or a null pointer when the server does not know it.
  TComPtr<ICorvidApplication> Application(const char* name) {
    TComPtr<ICorvidApplication> app;
    platform::OleCheck(server_->GetApplication(name, reinterpret_cast<ICorvidApplication**>(app.Put())), server_.Get());
    return app;
  }

  static DownloadStatus Poll(const TComPtr<ICorvidApplication>& app);
  // Polls until the download is no longer running (fails the test after 20 s).
  static DownloadStatus WaitForEnd(const TComPtr<ICorvidApplication>& app);
  static std::string Text(platform::HRESULT (ICorvidApplication::*method)(platform::BSTR*),
                          const TComPtr<ICorvidApplication>& app);
  // The description of the last failed call on the object.
  static std::string LastError(platform::IUnknown* object);

  // Files in a folder whose names start with '.': the temporary files of downloads and installs.
  static std::vector<std::string> HiddenFiles(const std::string& folder);

  void WriteCatalog(const std::vector<z5::testing::CatalogApplication>& apps) {
    z5::testing::WriteUtilityCatalog(windows_.path(), installers_, apps);
  }

  z5::testing::ScopedWindowsFolder windows_;
  z5::testing::TempFolder work_;
  const std::string installers_ = work_ / "installers/";
  z5::testing::LoopbackFileServer http_;
  TComPtr<ICVSLib> server_;
};

}  // namespace z5::utility::testing
