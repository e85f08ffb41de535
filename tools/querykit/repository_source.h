#pragma once

#include <string>

namespace cvqk {

// The text of a repository document named by a file path or an http(s) URL (redirects followed, to
// http(s) only; proxies from the environment). Documents above 16 MiB are refused. Raises
// ERepositoryError kUnreadable.
std::string FetchRepository(const std::string& source);

}  // namespace cvqk
