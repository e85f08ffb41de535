#pragma once

#include <string>

#include "tools/utility/cancel_signal.h"
#include "tools/utility/fetch_sink.h"

namespace z5::utility {

// True for an http:// or https:// URL (the scheme in any letter case).
bool IsWebSource(const std::string& source);

// Streams a source into `sink`: a web source through libcurl (redirects followed within http and
// https, proxies from the environment, an error status is a failure), anything else as a local
// file. Answers false, promptly and without a failure, when `cancel` is raised before the end.
// Throws ECvDownloadError with a text that names the source when it cannot be read, and whatever
// the sink throws.
bool FetchSource(const std::string& source, IFetchSink& sink, const TCancelSignal* cancel);

// The two kinds on their own.
bool FetchUrl(const std::string& url, IFetchSink& sink, const TCancelSignal* cancel);
bool FetchFile(const std::string& path, IFetchSink& sink, const TCancelSignal* cancel);

}  // namespace z5::utility
