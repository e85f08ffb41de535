/*
 * Fetches the text of a repository document from a file or an http(s) URL; FetchRepository chooses
 * which through IsUrl. Both paths cap the document at kMaxDocument and report any failure as
 * ERepositoryError kUnreadable through Unreadable.
 */
#include "tools/querykit/repository_source.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>

#include "tools/querykit/query_repository.h"

namespace cvqk {
namespace {

// 16 << 20 = 16,777,216 bytes, the 16 MiB named in the error messages.
constexpr size_t kMaxDocument = 16u << 20;

bool IsUrl(const std::string& source) {
  // With no ':' the whole string is the scheme, its size equals the source's, and the test fails.
  // Only the four spellings listed count, so "Https:..." is read as a file path.
  const auto scheme = source.substr(0, source.find(':'));
  return scheme.size() < source.size() && (scheme == "http" || scheme == "https" || scheme == "HTTP" ||
                                           scheme == "HTTPS");
}

[[noreturn]] void Unreadable(const std::string& source, const std::string& why) {
  throw ERepositoryError(ERepositoryError::kUnreadable, "Cannot read repository " + source + ": " + why);
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  // Returning less than curl handed over makes it end the transfer with CURLE_WRITE_ERROR, which
  // Download reports as too large.
  if (text->size() + size * count > kMaxDocument) return 0;  // breaks the transfer off
  text->append(data, size * count);
  return size * count;
}

std::string Download(const std::string& url) {
  // The function-local static runs curl_global_init once; if that failed, every later download
  // fails with "no HTTP session".
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(initialised ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl) Unreadable(url, "no HTTP session");
  std::string text;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // An HTTP status of 400 or above then ends in an error instead of storing the error page as the
  // document.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer averaging under 1 byte a second for 60 seconds is aborted.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "CvQKRunner");
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &text);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_WRITE_ERROR) Unreadable(url, "larger than 16 MiB");
  if (rc != CURLE_OK) Unreadable(url, error[0] != '\0' ? error : curl_easy_strerror(rc));
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Unreadable(path, "no such file");
  std::string text;
  char buffer[65536];
  // read fails on the last, short chunk, but gcount still holds its bytes, so that chunk is
  // appended before the loop stops.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxDocument) Unreadable(path, "larger than 16 MiB");
  }
  if (in.bad()) Unreadable(path, "read error");
  return text;
}

}  // namespace

std::string FetchRepository(const std::string& source) {
  if (source.empty()) Unreadable("(none)", "no repository named");
  return IsUrl(source) ? Download(source) : ReadFile(source);
}

}  // namespace cvqk
