#include "client/service/download_url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "client/service/deployment_settings.h"
#include "platform/file_errors.h"
#include "platform/internet_settings.h"
#include "platform/shared_folder.h"

namespace z5 {
namespace {

constexpr std::size_t kChunkSize = 1024;
constexpr const char* kAgent = "Z5DataClient";
constexpr const char* kProtocols = "http,https,ftp,ftps";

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

// The target file, created (or emptied) once the URL has opened: when the final answer's headers
// are in, or else (ftp) when the first bytes arrive or the empty transfer ends.
class TargetFile {
 public:
  explicit TargetFile(std::string name) : name_(std::move(name)) {}
  ~TargetFile() {
    if (fd_ >= 0) close(fd_);
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  void Create() {
    if (fd_ >= 0) return;
    fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw platform::EFCreateError(platform::CreateErrorText(name_, errno));
    platform::ShareLikeFolder(fd_, platform::FolderOf(name_).c_str(), 0644);
  }

  void Write(const char* data, std::size_t size) {
    Create();
    while (size > 0) {
      const std::size_t chunk = std::min(size, kChunkSize);
      const ssize_t n = write(fd_, data, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EZ5DownloadError("Cannot write to " + name_ + ": " + std::strerror(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw EZ5DownloadError("Cannot write to " + name_ + ": " + std::strerror(errno));
  }

  bool Created() const { return fd_ >= 0; }

  std::size_t received = 0;

 private:
  std::string name_;
  int fd_ = -1;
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

void Download(const std::string& fileName, const std::string& url) {
  auto session = OpenSession();
  if (!session) throw EZ5DownloadError("Unable to initialize Wininet session");
  CURL* curl = session.get();

  TargetFile file(fileName);
  Transfer transfer{curl, &file, nullptr};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no download
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The service's own CA, where the deployment names one, beside the machine's: the files it
  // publishes may come from its own host.
  const platform::TTrustedAuthorities trust{ReadDeploymentSettings().ServiceCAFile, false};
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
  if (result != CURLE_OK) {
    // The URL never opened (no connection, no such host, an error status).
    if (!file.Created()) throw EZ5DownloadError("Cannot open URL " + url + via);
    throw EZ5DownloadError("Cannot read URL " + url + via + " (" +
                           (detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(result)) + ")");
  }
  file.Create();  // an empty document is still a download
  file.Close();
}

}  // namespace

std::string DownloadURL(const std::string& fileName, const std::string& url) {
  try {
    Download(fileName, url);
    return {};
  } catch (const std::exception& e) {
    return platform::DescribeException(e);
  }
}

}  // namespace z5
