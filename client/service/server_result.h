#pragma once

#include <string>
#include <string_view>

namespace z5 {

// The result of every data service operation, carried on the wire by its name.
enum TServerResult : int {
  srOk = 0,
  srError = 1,
  srInvalid = 2,
  srUnknown = 3,
  srUnexpected = 4,
  srNotConnected = 5,
  // A name the client does not know; kept so that the caller can report "Response not recognised".
  srNotRecognised = -1,
};

// "srOk" ... "srNotConnected"; empty text for srNotRecognised.
std::string ServerResultName(TServerResult result);
// The result a name stands for; srNotRecognised for any other name.
TServerResult ServerResultFromName(std::string_view name);
// The word the client's error texts use: "Error", "Invalid", "Unknown", "Unexpected",
// "NotConnected"; empty for srOk and "Response not recognised" for anything else.
std::string ServerResultWord(TServerResult result);

}  // namespace z5
