// Drives one download through the registered utility server, as the upgrade thread does, in a
// process of its own so that its peak resident memory can be read: Prepare, GetApplication,
// StartDownload, GetDownloadStatus until the end (polled every millisecond, so the figure is the
// component's rate rather than the caller's polling), FinishDownload.
//   cv_utility_download <application file name>     exit status 0 when the download completed
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "interfaces/cvs_lib.h"
#include "platform/inproc_component.h"

int main(int argc, char** argv) {
  using namespace z5::platform;
  using z5::interfaces::ICorvidApplication;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <application file name>\n", argv[0]);
    return 2;
  }
  try {
    const auto server = CreateComObject<z5::interfaces::ICVSLib>(z5::interfaces::CLSID_CVSLib);
    OleCheck(server->Prepare(0), server.Get());
    TComPtr<ICorvidApplication> app;
    OleCheck(server->GetApplication(argv[1], reinterpret_cast<ICorvidApplication**>(app.Put())), server.Get());
    if (!app) throw std::runtime_error(std::string("Application unknown (") + argv[1] + ")");
    OleCheck(app->StartDownload(0), app.Get());
    int32_t status = 1, total = 0, done = 0;
    BSTR error = nullptr, stage = nullptr;
    for (;;) {
      OleCheck(app->GetDownloadStatus(&status, &total, &done, &error, &stage), app.Get());
      const std::string errorText = error != nullptr ? error : "";
      SysFreeString(error);
      SysFreeString(stage);
      if (status == 2) throw std::runtime_error("Download error: " + errorText);
      if (status != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    OleCheck(app->FinishDownload(), app.Get());
    return status == 3 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
