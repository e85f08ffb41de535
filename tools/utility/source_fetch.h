#pragma once

#include <string>

#include "tools/utility/cancel_signal.h"
#include "tools/utility/fetch_sink.h"

namespace z5::utility {

// True for a URL, of any scheme ("scheme://..."); anything else is a file path.
bool IsWebSource(const std::string& source);

// Streams a source into `sink`: a URL through libcurl under the deployment's transfer rule
// (platform/transfer_security.h: https, plain http only with [Deployment] AllowPlainHttp=1,
// redirects followed within the same; the system's proxy; an error status is a failure), anything
// else as a local file. Answers false, promptly and without a failure, when `cancel` is raised
// before the end. Throws platform::ETransferRefused for a URL or redirect the rule refuses,
// ECvDownloadError with a text that names the source when it cannot be read, and whatever the sink
// throws.
bool FetchSource(const std::string& source, IFetchSink& sink, const TCancelSignal* cancel);

// The two kinds on their own.
bool FetchUrl(const std::string& url, IFetchSink& sink, const TCancelSignal* cancel);
bool FetchFile(const std::string& path, IFetchSink& sink, const TCancelSignal* cancel);

}  // namespace z5::utility
