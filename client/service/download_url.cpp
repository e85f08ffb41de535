#include "client/service/download_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "client/service/deployment_settings.h"
#include "platform/atomic_file.h"
#include "platform/file_errors.h"
#include "platform/internet_settings.h"
#include "platform/safe_folder.h"
#include "platform/transfer_security.h"

namespace z5 {
namespace {

constexpr std::size_t kChunkSize = 1024;
constexpr const char* kAgent = "Z5DataClient";

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::unique_ptr<CURL, CurlDeleter> OpenSession() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return nullptr;
  return std::unique_ptr<CURL, CurlDeleter>(curl_easy_init());
}

// The target file: started once the URL has opened (when the final answer's headers are in, or
// else (ftp) when the first bytes arrive or the empty transfer ends), and put in place of the old
// file, on disk with its folder, only when the whole content is in. A failed transfer leaves the old
// file as it was. No link in its folders inside `trustedRoot`, nor one in its own name, is followed.
class TargetFile {
 public:
  TargetFile(std::string name, std::string trustedRoot) : name_(std::move(name)), root_(std::move(trustedRoot)) {}

  void Create() {
    if (writer_) return;
    try {
      const platform::TPathParts parts = platform::SplitPath(name_);
      writer_.emplace(platform::OpenFolderForWriting(parts.Folder, root_, false), parts.Name,
                      platform::DefaultNewFileMode(), name_);
    } catch (const std::system_error& e) {
      const int error = e.code().value();
      // A refused link is named: the system's word for it alone says little.
      throw platform::EFCreateError(platform::CreateErrorText(name_, error) +
                                    (error == ELOOP ? std::string(" (") + e.what() + ")" : std::string()));
    }
  }

  void Write(const char* data, std::size_t size) {
    Create();
    while (size > 0) {
      const std::size_t chunk = std::min(size, kChunkSize);
      try {
        writer_->Write(std::string_view(data, chunk));
      } catch (const std::system_error& e) {
        throw EZ5DownloadError("Cannot write to " + name_ + ": " + std::strerror(e.code().value()));
      }
      data += chunk;
      size -= chunk;
    }
  }

  void Close() {
    if (!writer_) return;
    try {
      writer_->Commit();
    } catch (const std::system_error& e) {
      throw EZ5DownloadError("Cannot write to " + name_ + ": " + std::strerror(e.code().value()));
    }
  }

  bool Created() const { return writer_.has_value(); }

  std::size_t received = 0;

 private:
  std::string name_;
  std::string root_;
  std::optional<platform::TAtomicFileWriter> writer_;
};

struct Transfer {
  CURL* curl;
  TargetFile* file;
  std::exception_ptr error;  // raised by the file while curl was calling us
};

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  try {
    transfer->file->Write(data, bytes);
    transfer->file->received += bytes;
    return bytes;
  } catch (...) {
    transfer->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// The blank line after an HTTP answer's headers: a success status means the URL has opened, so the
// file exists even when the body never comes. Redirects and interim answers are passed over.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return bytes;
  try {
    transfer->file->Create();
    return bytes;
  } catch (...) {
    transfer->error = std::current_exception();
    return 0;
  }
}

}  // namespace

void FetchURL(const std::string& fileName, const std::string& url, const std::string& trustedRoot) {
  const TDeploymentSettings deployment = ReadDeploymentSettings();
  const platform::TTransferRule rule(deployment.AllowPlainHttp);
  rule.Check(url);
  auto session = OpenSession();
  if (!session) throw EZ5DownloadError("Unable to initialize Wininet session");
  CURL* curl = session.get();

  TargetFile file(fileName, trustedRoot);
  Transfer transfer{curl, &file, nullptr};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no download
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The service's own CA, where the deployment names one, beside the machine's: the files it
  // publishes may come from its own host.
  const platform::TTrustedAuthorities trust{deployment.ServiceCAFile, false};
  rule.Apply(curl);
  const platform::TSystemProxy proxy = platform::UseInternetSettings(curl, url, trust);
  const std::string via = proxy.Direct() ? "" : " through the proxy " + proxy.Shown;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  // A transfer that stalls for two minutes has broken off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // A proxy's answer to CONNECT is not the URL's: it must not create the file.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

  const CURLcode result = curl_easy_perform(curl);
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (std::string refused = rule.RedirectRefusal(curl, url, result); !refused.empty()) {
    throw platform::ETransferRefused(refused);
  }
  if (result != CURLE_OK) {
    // The URL never opened (no connection, no such host, an error status).
    if (!file.Created()) throw EZ5DownloadError("Cannot open URL " + url + via);
    throw EZ5DownloadError("Cannot read URL " + url + via + " (" +
                           proxy.Redact(detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(result)) + ")");
  }
  file.Create();  // an empty document is still a download
  file.Close();
}

std::string DownloadURL(const std::string& fileName, const std::string& url, const std::string& trustedRoot) {
  try {
    FetchURL(fileName, url, trustedRoot);
    return {};
  } catch (const std::exception& e) {
    return platform::DescribeException(e);
  }
}

}  // namespace z5
