#pragma once

namespace z5 {

// Status codes of the client's answers, carried in a Response event's Mode.
inline constexpr int kStatusDone = 0;         // the command was carried out; the config applied
inline constexpr int kStatusNoResult = 2;     // the query ran; no result was expected
inline constexpr int kStatusFailed = 3;       // the command or config failed
inline constexpr int kStatusInformation = 4;  // the query failed; also an information answer
inline constexpr int kStatusUnknown = 9;      // unknown command word, or a config without a file

}  // namespace z5
