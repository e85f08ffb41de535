#pragma once
// A DOWNLOAD or UPLOAD command as the job manager hands it to a poll: outbound, in progress.

#include <memory>
#include <string>

#include "client/service/service_event.h"

namespace z5::bench {

inline std::unique_ptr<TServiceEvent> TransferCommand(const std::string& word, const std::string& path) {
  auto e = std::make_unique<TServiceEvent>();
  e->Category = TEventCategory::Command;
  e->Title = word;
  e->Data = path;
  e->Outbound = true;
  e->State = kStateInProgress;
  return e;
}

}  // namespace z5::bench
