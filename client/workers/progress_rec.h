#pragma once

#include <cstdint>
#include <string>

namespace z5 {

// What a worker has done of a long job, handed to the job manager's progress handler on the main
// thread while the worker waits. The handler shows Done * 100 div Total per cent (100 when Total is
// 0) and Text.

// Progress of an upgrade, counted as the utility server counts it.
struct TProgressRec {
  std::int32_t Total = 0;
  std::int32_t Done = 0;
  std::string Text;
};

// Progress of a message box: 0 of 1 when it opens, 1 of 1 when it has closed.
struct TProgressMessageRec {
  std::int32_t Total = 0;
  std::int32_t Done = 0;
  std::string Text;
};

}  // namespace z5
