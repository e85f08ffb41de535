#pragma once

#include "interfaces/cvs_lib.h"
#include "platform/com_object.h"
#include "tools/utility/application_download.h"
#include "tools/utility/utility_catalog.h"

namespace z5::utility {

// One application of the catalog, as GetApplication hands it out. It keeps the catalog entry as it
// was read then, so one upgrade sees one consistent entry, and owns at most one download at a time
// (see TApplicationDownload). Releasing the last reference while a download runs cancels it and
// waits for its thread. Calls may come from any thread.
//
//   TComPtr<ICorvidApplication> app;  // from ICVSLib::GetApplication
//   app->StartDownload(0);  ...  app->GetDownloadStatus(&status, &total, &done, &error, &stage);
//   app->FinishDownload();  app->Install(VARIANT_TRUE);
class TCorvidApplication final : public platform::TAutoObject<interfaces::ICorvidApplication> {
 public:
  explicit TCorvidApplication(TCatalogEntry entry) : entry_(std::move(entry)) {}

  platform::HRESULT SetupFileName(platform::BSTR* fileName) override;
  // The installed file's version record as "a.b.c.d"; "0.0.0.0" when the file is missing or has no
  // record, so that any version on offer counts as newer and a verified one gets installed.
  platform::HRESULT CurrentVersion(platform::BSTR* version) override;
  platform::HRESULT LatestVersion(platform::BSTR* version) override;
  // With true: puts the verified download in place of the installed file (see InstallVerifiedFile);
  // fails when no download of this object completed. With false: does nothing.
  platform::HRESULT Install(platform::VARIANT_BOOL install) override;
  platform::HRESULT StartDownload(int32_t selection) override;
  platform::HRESULT GetDownloadStatus(int32_t* status, int32_t* total, int32_t* done, platform::BSTR* errorText,
                                      platform::BSTR* stageText) override;
  platform::HRESULT CancelDownload() override;
  platform::HRESULT FinishDownload() override;

 private:
  const TCatalogEntry entry_;
  TApplicationDownload download_;
};

}  // namespace z5::utility
