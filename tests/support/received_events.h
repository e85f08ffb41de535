#pragma once
// What the reference data service has received from the practices of a store, as its `received`
// command prints it: one record per event, in the order of arrival.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dataservice_process.h"

namespace z5::testing {

struct ReceivedEvent {
  std::string practice;
  int id = 0;
  int category = 0;
  int mode = 0;
  std::string title;
};

inline std::vector<ReceivedEvent> ReceivedEvents(const std::string& store) {
  const ToolResult result = RunDataServiceTool({"received", "--store", store});
  std::vector<ReceivedEvent> events;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    ReceivedEvent event;
    std::string id, category, mode;
    std::getline(fields, event.practice, '\t');
    std::getline(fields, id, '\t');
    std::getline(fields, category, '\t');
    std::getline(fields, mode, '\t');
    std::getline(fields, event.title, '\t');
    if (id.empty()) continue;
    event.id = std::stoi(id);
    event.category = category.empty() ? 0 : std::stoi(category);
    event.mode = mode.empty() ? 0 : std::stoi(mode);
    events.push_back(std::move(event));
  }
  return events;
}

// How many times the service has received each event ID.
inline std::map<int, int> ReceivedCounts(const std::string& store) {
  std::map<int, int> counts;
  for (const ReceivedEvent& event : ReceivedEvents(store)) ++counts[event.id];
  return counts;
}

}  // namespace z5::testing
