#include "tools/utility/source_fetch.h"


namespace z5::utility {

bool IsWebSource(const std::string& source) { return source.find("://") != std::string::npos; }

bool FetchSource(const std::string& source, IFetchSink& sink, const TCancelSignal* cancel) {
  // A URL of any scheme goes to the transfer rule, which names what it refuses and why.
  if (IsWebSource(source)) return FetchUrl(source, sink, cancel);
  return FetchFile(source, sink, cancel);
}

}  // namespace z5::utility
