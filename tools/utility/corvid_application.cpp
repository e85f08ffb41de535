/*
 * Each method of the application object runs its work inside SafeCall and returns the HRESULT it
 * gives, and texts go out as BSTRs that the caller frees. The download methods pass through to
 * download_. Install takes only a completed, verified download and hands it to
 * InstallVerifiedFile.
 */
#include "tools/utility/corvid_application.h"

#include <new>

#include "platform/version_record.h"
#include "tools/utility/application_installer.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

using platform::BSTR;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::EOleSysError;

// Hands a text to the caller, who frees it.
void PutText(BSTR* out, const std::string& text) {
  if (out == nullptr) throw EOleSysError("A result argument is missing", E_POINTER);
  *out = platform::SysAllocString(text.c_str());
  // A failed allocation is raised as std::bad_alloc rather than handing back a null text.
  if (*out == nullptr) throw std::bad_alloc();
}

void CheckSelection(const char* method, int32_t selection) {
  // Only selection 0 is known; any other value gives E_INVALIDARG.
  if (selection != 0) {
    throw EOleSysError(std::string(method) + ": unknown selection " + std::to_string(selection), E_INVALIDARG);
  }
}

std::string VersionText(const std::string& fileName) {
  const auto info = platform::ReadFixedFileInfo(fileName);
  if (!info) return "0.0.0.0";
  return std::to_string(info->FileVersionMS >> 16) + "." + std::to_string(info->FileVersionMS & 0xFFFF) + "." +
         std::to_string(info->FileVersionLS >> 16) + "." + std::to_string(info->FileVersionLS & 0xFFFF);
}

}  // namespace

platform::HRESULT TCorvidApplication::SetupFileName(BSTR* fileName) {
  return SafeCall([&] { PutText(fileName, entry_.SetupFileName); });
}

platform::HRESULT TCorvidApplication::CurrentVersion(BSTR* version) {
  return SafeCall([&] { PutText(version, VersionText(entry_.InstalledFile)); });
}

platform::HRESULT TCorvidApplication::LatestVersion(BSTR* version) {
  return SafeCall([&] { PutText(version, entry_.LatestVersion); });
}

platform::HRESULT TCorvidApplication::Install(platform::VARIANT_BOOL install) {
  return SafeCall([&] {
    // A false argument makes Install succeed without doing anything.
    if (!platform::FromVariantBool(install)) return;
    const auto verified = download_.Verified();
    if (!verified) throw ECvInstallError("Nothing to install: " + entry_.AppFileName + " has no completed download");
    InstallVerifiedFile(verified->FileName, verified->SHA256, entry_.InstalledFile);
  });
}

platform::HRESULT TCorvidApplication::StartDownload(int32_t selection) {
  return SafeCall([&] {
    CheckSelection("StartDownload", selection);
    // The installer folder is read from a fresh catalog on each start.
    download_.Start(entry_, TUtilityCatalog().InstallerFolder());
  });
}

platform::HRESULT TCorvidApplication::GetDownloadStatus(int32_t* status, int32_t* total, int32_t* done, BSTR* errorText,
                                                        BSTR* stageText) {
  return SafeCall([&] {
    if (status == nullptr || total == nullptr || done == nullptr || errorText == nullptr || stageText == nullptr) {
      throw EOleSysError("A result argument is missing", E_POINTER);
    }
    *errorText = nullptr;
    *stageText = nullptr;
    // Both texts were set to null first, so a failure leaves no stale pointers for the caller to
    // free.
    const TDownloadState state = download_.State();
    PutText(errorText, state.ErrorText);
    try {
      PutText(stageText, state.StageText);
    } catch (...) {
      // If the second text cannot be made, the first is freed, so a failed call hands back no
      // text; the numbers are written only after both texts succeed.
      platform::SysFreeString(*errorText);
      *errorText = nullptr;
      throw;
    }
    *status = static_cast<int32_t>(state.Status);
    *total = state.Total;
    *done = state.Done;
  });
}

platform::HRESULT TCorvidApplication::CancelDownload() {
  return SafeCall([&] { download_.Cancel(); });
}

platform::HRESULT TCorvidApplication::FinishDownload() {
  return SafeCall([&] { download_.Finish(); });
}

}  // namespace z5::utility
