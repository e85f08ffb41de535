#include "client/service/http_client_channel.h"

#include <curl/curl.h>

#include <mutex>

#include "client/service/channel_errors.h"
#include "platform/internet_settings.h"

namespace z5 {
namespace {

constexpr const char* kUserAgent = "RemObjects SDK";
// An answer larger than this cannot be a sound envelope (it could not inflate within the limit
// anyway), so reading stops there rather than filling memory.
constexpr std::size_t kMaxResponseSize = kMaxInflatedMessageSize + 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ResponseBody {
  std::string data;
  bool tooLarge = false;
};

size_t CollectBody(char* ptr, size_t size, size_t count, void* user) {
  auto* body = static_cast<ResponseBody*>(user);
  const size_t n = size * count;
  if (body->data.size() + n > kMaxResponseSize) {
    body->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  body->data.append(ptr, n);
  return n;
}

// Called about once a second even while nothing moves; non-zero ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int CheckAborted(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(aborted)->load() ? 1 : 0;
}

}  // namespace

struct THTTPClientChannel::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  explicit Handle(std::atomic<bool>& aborted) {
    GlobalInit();
    curl = curl_easy_init();
    if (!curl) throw EZ5TransportError("The HTTP client could not be created");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    // No "Expect: 100-continue" round trip before each request body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A service that stops answering mid-call fails the call instead of holding the poll forever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // Each poll opens one new connection and checks the certificate the service shows then (a
    // renewed one included): the connection of the poll before is closed, never reused, and no TLS
    // session is resumed from it.
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // The progress callback runs only with the progress meter on; libcurl draws none with it set.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckAborted);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  }

  ~Handle() {
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

THTTPClientChannel::THTTPClientChannel(const std::string& channelKeyHex)
    : handle_(std::make_unique<Handle>(aborted_)), key_(ParseChannelKey(channelKeyHex)) {}

THTTPClientChannel::~THTTPClientChannel() = default;

void THTTPClientChannel::SetTargetURL(const std::string& url, const platform::TTransferRule& rule) {
  targetURL_ = url;
  rule_ = rule;
  settingsDue_ = true;
}

void THTTPClientChannel::SetServiceAuthority(const std::string& caFile) {
  trust_ = {caFile, true};
  settingsDue_ = true;
}

void THTTPClientChannel::SetChannelKey(const std::string& channelKeyHex) {
  key_ = ParseChannelKey(channelKeyHex);
}

std::string THTTPClientChannel::Dispatch(const std::string& request) {
  if (targetURL_.empty()) throw EZ5TransportError("No target URL is set for the data service");
  if (aborted_) throw EZ5TransportError(AbortedText());
  const std::string body = SealEnvelope(request, key_);

  CURL* curl = handle_->curl;
  const bool newPoll = settingsDue_;
  if (settingsDue_) {
    if (std::string refusal = rule_.Refusal(targetURL_); !refusal.empty()) throw EZ5TransportError(refusal);
    rule_.Apply(curl);
    proxy_ = platform::UseInternetSettings(curl, targetURL_, trust_);
    settingsDue_ = false;
  }
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, newPoll ? 1L : 0L);
  const std::string via = proxy_.Direct() ? "" : " through the proxy " + proxy_.Shown;
  ResponseBody response;
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, targetURL_.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  long opened = 0;
  if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
    connectionsOpened_ += opened;
  }
  if (response.tooLarge) {
    throw EZ5TransportError("The answer of " + targetURL_ + " is too large");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) throw EZ5TransportError(AbortedText());
  if (code != CURLE_OK) {
    const std::string detail = proxy_.Redact(handle_->error[0] ? handle_->error : curl_easy_strerror(code));
    // The certificate is checked before the request goes out, so a refused one sent nothing.
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
      throw EZ5TransportError("Refused the certificate of " + targetURL_ + via + ", nothing sent: " +
                              detail);
    }
    throw EZ5TransportError("No answer from " + targetURL_ + via + ": " + detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 407 && !proxy_.Direct()) {
    throw EZ5TransportError("The proxy " + proxy_.Shown + " refused the call to " + targetURL_ +
                            ": HTTP status 407 (proxy authentication required)");
  }
  if (status != 200) {
    throw EZ5TransportError("HTTP status " + std::to_string(status) + " from " + targetURL_);
  }
  return OpenEnvelope(response.data, key_);
}

std::string THTTPClientChannel::AbortedText() const {
  return "The call to " + targetURL_ + " was aborted";
}

}  // namespace z5
