// Web sources, through libcurl's multi interface: its poll also waits on the cancel signal, so a
// cancel stops a transfer at once, even one that has stalled.
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

#include "platform/internet_settings.h"
#include "platform/transfer_security.h"
#include "tools/utility/source_fetch.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

constexpr const char* kAgent = "CvUtilityServer";
// Large reads mean few calls into the sink; the hash and the file write are per call.
constexpr long kReceiveBuffer = 512L * 1024;
// The upper bound on one poll's wait, so perform is called again at least once a second even when
// no socket or cancel wakes it.
constexpr int kPollMilliseconds = 1000;

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The easy handle joined to the multi handle for the length of one transfer.
class TAttached {
 public:
  // Joins the handle for exactly this object's lifetime. The scope it lives in ends before easy
  // and multi are destroyed, also on an early return or a throw.
  TAttached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi_, easy_); }
  ~TAttached() { curl_multi_remove_handle(multi_, easy_); }
  TAttached(const TAttached&) = delete;
  TAttached& operator=(const TAttached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// State shared with OnData through CURLOPT_WRITEDATA for a single transfer.
struct TTransfer {
  CURL* easy;
  IFetchSink* sink;
  bool totalKnown = false;
  std::exception_ptr error;  // thrown by the sink while curl was calling us
};

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<TTransfer*>(context);
  const std::size_t bytes = size * count;
  try {
    // The total is looked up at the first data callback, when the headers have arrived. A length
    // of -1, as with chunked replies, means no SetTotal call.
    if (!transfer->totalKnown) {
      transfer->totalKnown = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        transfer->sink->SetTotal(length);
      }
    }
    transfer->sink->Write(data, bytes);
    return bytes;
  } catch (...) {
    transfer->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

void InitCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // curl_global_init is not thread-safe and should run once. The stored result makes every later
  // caller see the same failure.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw ECvDownloadError(std::string("libcurl: ") + curl_easy_strerror(result));
}

}  // namespace

bool FetchUrl(const std::string& url, IFetchSink& sink, const TCancelSignal* cancel) {
  const platform::TTransferRule rule = platform::TTransferRule::OfDeployment();
  // A URL the rule refuses throws ETransferRefused before any handle is created or any connection
  // is made.
  rule.Check(url);
  InitCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw ECvDownloadError("Cannot download " + url + " (libcurl cannot start)");

  TTransfer transfer{easy.get(), &sink, false, nullptr};
  char detail[CURL_ERROR_SIZE] = {};
  CURL* curl = easy.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no new version
  // Keeps libcurl from using signals, as it runs on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  rule.Apply(curl);
  const platform::TSystemProxy proxy = platform::UseInternetSettings(curl, url);
  // The proxy is named in error messages only when one is used.
  const std::string via = proxy.Direct() ? "" : " through the proxy " + proxy.Shown;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  // A transfer that stalls for two minutes has broken off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);

  CURLcode result = CURLE_OK;
  {
    const TAttached attached(multi.get(), curl);
    // The cancel signal's descriptor is given to curl_multi_poll as an extra wait descriptor, so
    // raising it wakes the poll at once, even during a stalled transfer.
    curl_waitfd wake{cancel != nullptr ? cancel->Fd() : -1, CURL_WAIT_POLLIN, 0};
    for (int running = 1; running != 0;) {
      // The return leaves the scope, and the handle is detached from the multi handle before both
      // are cleaned up.
      if (cancel != nullptr && cancel->Raised()) return false;
      CURLMcode code = curl_multi_perform(multi.get(), &running);
      if (code == CURLM_OK && running != 0) {
        // Polls only while the transfer still runs. With no cancel signal, no extra descriptor is
        // passed.
        code = curl_multi_poll(multi.get(), &wake, cancel != nullptr ? 1 : 0, kPollMilliseconds, nullptr);
      }
      if (code != CURLM_OK) throw ECvDownloadError("Cannot download " + url + " (" + curl_multi_strerror(code) + ")");
    }
    int left = 0;
    // The transfer's own outcome, such as a failed connection or an HTTP error, arrives only as a
    // DONE message, never as a CURLMcode.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
  }
  // The sink's exception is rethrown first, so a write or hash failure is reported as itself and
  // not as curl's generic write error.
  if (transfer.error) std::rethrow_exception(transfer.error);
  // A cancel raised during the last perform still answers false, even when the transfer has
  // already finished.
  if (cancel != nullptr && cancel->Raised()) return false;
  // Runs before the generic error below, so a redirect stopped by the transfer rule is reported as
  // a refusal.
  if (std::string refused = rule.RedirectRefusal(curl, url, result); !refused.empty()) {
    throw platform::ETransferRefused(refused);
  }
  if (result != CURLE_OK) {
    // Prefers curl's detailed error text over the generic text for the code, and passes it through
    // proxy.Redact before it becomes the message.
    throw ECvDownloadError("Cannot download " + url + via + " (" +
                           proxy.Redact(detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(result)) + ")");
  }
  return true;
}

}  // namespace z5::utility
