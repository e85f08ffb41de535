#pragma once

#include <string>
#include <vector>

#include "platform/variant.h"

namespace z5 {

// The parameters of a query as the runner takes them: one element per "name=value" line, each nine
// fields joined by "~" (name, type, value, -, display text, operator, -, -, -). "Audit Date" and
// "Audit Date Integer" (exact case) are dates read in the regional form and passed as yyyymmdd with
// the regional text for display; a value that does not read as a date leaves both empty. Any other
// name is a Text parameter passed unchanged. A line without "=" is a name with an empty value.
std::string QueryParameterElement(const std::string& line);

// The null variant for no lines, otherwise a string array 0 .. n-1 of the elements above; the
// null variant too when the array cannot be built.
platform::TVariant QueryParameterArray(const std::vector<std::string>& params);

}  // namespace z5
