#pragma once

#include <cstddef>
#include <cstdint>

namespace z5::utility {

// Where a fetch hands the bytes of a source as they arrive.
class IFetchSink {
 public:
  // The source's size, when it is known before the end.
  virtual void SetTotal(std::int64_t bytes) = 0;
  // The next bytes; an exception stops the fetch and leaves it through the fetch's caller.
  virtual void Write(const char* data, std::size_t size) = 0;

 protected:
  ~IFetchSink() = default;
};

}  // namespace z5::utility
