#include "tools/utility/source_fetch.h"

#include <strings.h>

#include "tools/utility/utility_errors.h"

namespace z5::utility {

bool IsWebSource(const std::string& source) {
  return strncasecmp(source.c_str(), "http://", 7) == 0 || strncasecmp(source.c_str(), "https://", 8) == 0;
}

bool FetchSource(const std::string& source, IFetchSink& sink, const TCancelSignal* cancel) {
  if (IsWebSource(source)) return FetchUrl(source, sink, cancel);
  if (source.find("://") != std::string::npos) {
    throw ECvDownloadError("Cannot download " + source + " (only http and https sources are supported)");
  }
  return FetchFile(source, sink, cancel);
}

}  // namespace z5::utility
