#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace z5::utility {

// A SHA-256 digest computed over bytes handed in piece by piece, so that a download or a copy is
// hashed while it streams and never read twice. Not thread-safe; one object per stream.
//
//   TSha256 digest;
//   digest.Update(data, size);   // as the bytes arrive
//   if (digest.HexDigest() != expected) ...
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits. Ends the stream: call it once.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// True when `text` is 64 hex digits (either case).
bool IsSha256Hex(std::string_view text);

// Two hex digests are the same digest whatever the letter case.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace z5::utility
