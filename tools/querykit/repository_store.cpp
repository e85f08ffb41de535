#include "tools/querykit/repository_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/guid.h"
#include "platform/shared_folder.h"
#include "platform/unique_fd.h"
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {
namespace {

constexpr char kStoreSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS repositories (
  name      TEXT PRIMARY KEY COLLATE NOCASE,
  version   TEXT NOT NULL,
  date      TEXT NOT NULL,
  installed TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS queries (
  guid       TEXT PRIMARY KEY,
  repository TEXT NOT NULL REFERENCES repositories (name) COLLATE NOCASE,
  title      TEXT NOT NULL,
  sql        TEXT NOT NULL,
  parameters TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS queries_repository ON queries (repository);
)sql";

// Parameter names are kept one a line: names come from one XML attribute each, so hold no line break
// that survived parsing into a name (checked on the way in).
std::string JoinLines(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + "\n";
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(text.substr(start, end - start));
  }
  return names;
}

// A new store is made empty here, with the mode of the suite's files (SQLite takes an empty file for
// an empty database and gives its journal the database's mode): in the practice's shared folder
// every user of its group installs repositories, and others read nothing.
void CreateStoreFile(const std::string& path) {
  z5::platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return;  // there already, or SQLite says why it cannot be made
  z5::platform::ShareLikeFolder(fd.get(), z5::platform::FolderOf(path).c_str(), 0644);
}

}  // namespace

TRepositoryStore::TRepositoryStore(std::string path) : path_(std::move(path)) {}

bool TRepositoryStore::Exists() const {
  struct stat st {};
  return stat(path_.c_str(), &st) == 0;
}

void TRepositoryStore::Install(const std::string& name, const TQueryRepository& repository) {
  for (const auto& query : repository.queries) {
    for (const auto& parameter : query.parameters) {
      if (parameter.find('\n') != std::string::npos) {
        throw ERepositoryError(ERepositoryError::kInvalid, "Query " + query.guid + ": a parameter name with a line break");
      }
    }
  }
  try {
    CreateStoreFile(path_);
    TSqliteConnection db(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.Execute(kStoreSchema);
    TSqliteTransaction transaction(db);
    TSqliteStatement(db, "DELETE FROM queries WHERE repository = ?").Bind(1, name).Run();
    TSqliteStatement(db,
                     "INSERT OR REPLACE INTO repositories (name, version, date, installed) "
                     "VALUES (?, ?, ?, datetime('now', 'localtime'))")
        .Bind(1, name)
        .Bind(2, repository.version)
        .Bind(3, repository.date)
        .Run();
    TSqliteStatement insert(
        db, "INSERT OR REPLACE INTO queries (guid, repository, title, sql, parameters) VALUES (?, ?, ?, ?, ?)");
    for (const auto& query : repository.queries) {
      insert.Bind(1, query.guid).Bind(2, name).Bind(3, query.title).Bind(4, query.sql);
      insert.Bind(5, JoinLines(query.parameters)).Run();
    }
    transaction.Commit();
  } catch (const ESqliteError& e) {
    throw ERepositoryError(ERepositoryError::kStore, "Cannot install the repository in " + path_ + ": " + e.what());
  }
}

std::vector<TRepositoryInfo> TRepositoryStore::Info(const std::string& name) const {
  std::vector<TRepositoryInfo> found;
  if (!Exists()) return found;
  TSqliteConnection db(path_, SQLITE_OPEN_READONLY);
  TSqliteStatement select(db,
                          "SELECT r.name, r.version, r.date, r.installed, "
                          "(SELECT count(*) FROM queries q WHERE q.repository = r.name) "
                          "FROM repositories r WHERE ?1 = '' OR r.name = ?1 ORDER BY r.name");
  select.Bind(1, name);
  while (select.Step()) {
    found.push_back({select.Text(0), select.Text(1), select.Text(2), static_cast<int>(select.Int(4)), select.Text(3)});
  }
  return found;
}

std::optional<TRepositoryQuery> TRepositoryStore::FindQuery(const std::string& guid) const {
  const auto parsed = z5::platform::TGUID::Parse(guid);
  if (!parsed || !Exists()) return std::nullopt;
  TSqliteConnection db(path_, SQLITE_OPEN_READONLY);
  TSqliteStatement select(db, "SELECT guid, title, sql, parameters FROM queries WHERE guid = ?");
  select.Bind(1, parsed->ToString());
  if (!select.Step()) return std::nullopt;
  return TRepositoryQuery{select.Text(0), select.Text(1), select.Text(2), SplitLines(select.Text(3))};
}

}  // namespace cvqk
