#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/querykit/query_repository.h"

namespace cvqk {

// What is installed of one repository.
struct TRepositoryInfo {
  std::string name;
  std::string version;
  std::string date;
  int count = 0;
  std::string installed;  // when, local time "YYYY-MM-DD HH:MM:SS"
};

// The installed query repositories: one SQLite file of the suite, with a row per repository and one
// per query. A repository is replaced in one transaction, so a reader sees the old one or the new
// one, never a mix. Opened per call; any number of runners may use the same file.
class TRepositoryStore {
 public:
  explicit TRepositoryStore(std::string path);

  // Replaces (or adds) the repository `name` with the queries of `repository`, which has been
  // checked. A query GUID that another repository held moves to this one. Raises ERepositoryError
  // kStore.
  void Install(const std::string& name, const TQueryRepository& repository);

  // The repository of that name (case-insensitive), or every one in name order when `name` is empty.
  std::vector<TRepositoryInfo> Info(const std::string& name) const;

  // The query with that GUID ("{...}", either case), from whichever repository holds it.
  std::optional<TRepositoryQuery> FindQuery(const std::string& guid) const;

  bool Exists() const;

 private:
  std::string path_;
};

}  // namespace cvqk
