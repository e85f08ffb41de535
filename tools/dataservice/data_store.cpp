/*
 * Keeps the data service's state in an SQLite database, store.db, in a folder that also holds the
 * files and uploads subfolders. Accounts store password hashes, and sessions map an identifier to
 * a practice with an open flag. The outgoing table queues events per practice until taken, and
 * received collects what clients put. Each event's parameters sit in a side table keyed by owner
 * row and position. Writes take writers_ so only one runs at a time, every statement runs on a
 * connection leased from pool_, and open sessions are also cached in memory under sessionsLock_.
 */
#include "tools/dataservice/data_store.h"

#include <filesystem>
#include <utility>

#include "client/service/deployment_settings.h"
#include "tools/dataservice/password_hash.h"

namespace z5::dataservice {
namespace {

// Creates the folder and its two subfolders, leaving existing ones as they are, and returns the
// database path for the pool to open.
std::string Prepare(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(std::filesystem::path(folder) / "files");
  std::filesystem::create_directories(std::filesystem::path(folder) / "uploads");
  return (std::filesystem::path(folder) / "store.db").string();
}

// at_login splits the events handed out in a Login answer from those GetEvents hands out;
// handed_out marks rows already taken. received keeps the client's event id apart from its own seq
// key.
constexpr const char* kSchema = R"sql(
  CREATE TABLE IF NOT EXISTS accounts(
    username TEXT PRIMARY KEY, password_hash TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS sessions(
    id TEXT PRIMARY KEY, practice TEXT NOT NULL, open INTEGER NOT NULL DEFAULT 1);
  CREATE TABLE IF NOT EXISTS outgoing(
    id INTEGER PRIMARY KEY AUTOINCREMENT, practice TEXT NOT NULL, event_time REAL NOT NULL,
    category INTEGER NOT NULL, mode INTEGER NOT NULL, title TEXT NOT NULL, data TEXT NOT NULL,
    guid TEXT NOT NULL, at_login INTEGER NOT NULL, handed_out INTEGER NOT NULL DEFAULT 0);
  CREATE TABLE IF NOT EXISTS outgoing_params(
    event INTEGER NOT NULL, position INTEGER NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY(event, position));
  CREATE TABLE IF NOT EXISTS received(
    seq INTEGER PRIMARY KEY AUTOINCREMENT, practice TEXT NOT NULL, event_time REAL NOT NULL,
    id INTEGER NOT NULL, category INTEGER NOT NULL, mode INTEGER NOT NULL, title TEXT NOT NULL,
    data TEXT NOT NULL, guid TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS received_params(
    seq INTEGER NOT NULL, position INTEGER NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY(seq, position));
)sql";

// Sessions kept in memory; past this many (practices that never logged out) the copy starts afresh.
constexpr std::size_t kMaxKeptSessions = 1 << 16;

// Returns the value column of every row the statement yields for owner, in the order its SQL
// gives.
std::vector<std::string> Params(TSqliteDb& db, const char* sql, int owner) {
  TStatement select(db, sql);
  select.Bind(1, owner);
  std::vector<std::string> params;
  while (select.Step()) params.push_back(select.Text(0));
  return params;
}

}  // namespace

TDataStore::TDataStore(const std::string& folder, std::size_t maxConnections)
    : filesFolder_((std::filesystem::path(folder) / "files").string()),
      uploadsFolder_((std::filesystem::path(folder) / "uploads").string()),
      pool_(Prepare(folder), maxConnections) {
  auto db = pool_.Acquire();
  // WAL journaling lets readers on other pooled connections go on while one writer commits.
  db->Execute("PRAGMA journal_mode=WAL");
  TTransaction transaction(*db);
  db->Execute(kSchema);
  TStatement count(*db, "SELECT COUNT(*) FROM accounts");
  count.Step();
  // The default account is added only when no account exists, so on a new database but never over
  // accounts already kept.
  const bool fresh = count.Int(0) == 0;
  if (fresh) {
    TStatement insert(*db, "INSERT INTO accounts(username, password_hash) VALUES(?, ?)");
    insert.Bind(1, std::string(kDefaultAccount))
        .Bind(2, HashPassword(TDeploymentSettings{}.ServicePasswordDefault))
        .Run();
  }
  transaction.Commit();
}

void TDataStore::SetAccount(const std::string& username, const std::string& password) {
  const std::string hash = HashPassword(password);  // slow on purpose: outside the lease
  std::lock_guard turn(writers_);
  auto db = pool_.Acquire();
  // An existing username gets its hash replaced, so newly issued credentials override the old
  // password.
  TStatement upsert(*db,
                    "INSERT INTO accounts(username, password_hash) VALUES(?, ?) "
                    "ON CONFLICT(username) DO UPDATE SET password_hash = excluded.password_hash");
  upsert.Bind(1, username).Bind(2, hash).Run();
}

bool TDataStore::CheckAccount(const std::string& username, const std::string& password) {
  std::string stored;
  {
    auto db = pool_.Acquire();
    TStatement select(*db, "SELECT password_hash FROM accounts WHERE username = ?");
    select.Bind(1, username);
    // An unknown username is refused without any verification.
    if (!select.Step()) return false;
    stored = select.Text(0);
  }
  // The connection has gone back to the pool before the password is verified.
  return VerifyPassword(password, stored);
}

std::string TDataStore::OpenSession(const std::string& practice) {
  const std::string id = NewGuidText();
  {
    std::lock_guard turn(writers_);
    auto db = pool_.Acquire();
    TStatement insert(*db, "INSERT INTO sessions(id, practice) VALUES(?, ?)");
    insert.Bind(1, id).Bind(2, practice).Run();
  }
  // The row is written before the id is cached, so a cached session always has a row behind it.
  std::unique_lock write(sessionsLock_);
  KeepSession(id, practice);
  return id;
}

std::optional<std::string> TDataStore::SessionPractice(const std::string& session) {
  {
    std::shared_lock read(sessionsLock_);
    if (const auto kept = openSessions_.find(session); kept != openSessions_.end()) {
      return kept->second;
    }
  }
  // A session opened before this process started, or unknown. Looked up under the lock, which
  // CloseSession takes after the store has it closed, so a closed session is never kept as open.
  std::unique_lock write(sessionsLock_);
  auto db = pool_.Acquire();
  TStatement select(*db, "SELECT practice FROM sessions WHERE id = ? AND open = 1");
  select.Bind(1, session);
  // A closed or unknown session is not cached, so each later lookup goes to the database again.
  if (!select.Step()) return std::nullopt;
  std::string practice = select.Text(0);
  KeepSession(session, practice);
  return practice;
}

void TDataStore::CloseSession(const std::string& session) {
  {
    std::lock_guard turn(writers_);
    auto db = pool_.Acquire();
    TStatement update(*db, "UPDATE sessions SET open = 0 WHERE id = ?");
    update.Bind(1, session).Run();
  }
  // Forgotten only once the store says closed: a lookup that misses from now on reads that.
  std::unique_lock write(sessionsLock_);
  openSessions_.erase(session);
}

// Callers hold sessionsLock_ exclusively. At 65536 kept sessions the whole map is dropped, and
// sessions are reloaded from the database as they are looked up; emplace leaves an existing entry
// as it is.
void TDataStore::KeepSession(const std::string& session, const std::string& practice) {
  if (openSessions_.size() >= kMaxKeptSessions) openSessions_.clear();
  openSessions_.emplace(session, practice);
}

// Queues one event for a practice in one transaction, with its parameters at positions 0, 1, and
// so on. event.ID is not stored; the returned id is the new row's id, which TakeEvents later sends
// as the event's ID.
int TDataStore::Enqueue(const std::string& practice, const TStoredEvent& event, bool atLogin) {
  std::lock_guard turn(writers_);
  auto db = pool_.Acquire();
  TTransaction transaction(*db);
  TStatement insert(*db,
                    "INSERT INTO outgoing(practice, event_time, category, mode, title, data, guid, "
                    "at_login) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, practice)
      .Bind(2, event.EventTime)
      .Bind(3, event.Category)
      .Bind(4, event.Mode)
      .Bind(5, event.Title)
      .Bind(6, event.Data)
      .Bind(7, event.GUID)
      .Bind(8, atLogin ? 1 : 0)
      .Run();
  // Read right after the insert on the same connection, while writers_ keeps other inserts out.
  const int id = static_cast<int>(sqlite3_last_insert_rowid(db->Handle()));
  TStatement param(*db, "INSERT INTO outgoing_params(event, position, value) VALUES(?, ?, ?)");
  for (std::size_t i = 0; i < event.Param.size(); ++i) {
    param.Bind(1, id).Bind(2, static_cast<int>(i)).Bind(3, event.Param[i]).Run();
    // Reset lets the same statement be bound and run again for the next parameter.
    param.Reset();
  }
  transaction.Commit();
  return id;
}

// Selecting and marking run in one transaction under writers_, so each waiting event is handed out
// once; events come back in queue order with ID set to the queue row id.
std::vector<TStoredEvent> TDataStore::TakeEvents(const std::string& practice, bool atLogin) {
  std::lock_guard turn(writers_);
  auto db = pool_.Acquire();
  TTransaction transaction(*db);
  TStatement select(*db,
                    "SELECT id, event_time, category, mode, title, data, guid FROM outgoing "
                    "WHERE practice = ? AND at_login = ? AND handed_out = 0 ORDER BY id");
  select.Bind(1, practice).Bind(2, atLogin ? 1 : 0);
  std::vector<TStoredEvent> events;
  while (select.Step()) {
    TStoredEvent e;
    e.ID = select.Int(0);
    e.EventTime = select.Double(1);
    e.Category = select.Int(2);
    e.Mode = select.Int(3);
    e.Title = select.Text(4);
    e.Data = select.Text(5);
    e.GUID = select.Text(6);
    events.push_back(std::move(e));
  }
  // Marking starts only after the select has read every row.
  TStatement mark(*db, "UPDATE outgoing SET handed_out = 1 WHERE id = ?");
  for (TStoredEvent& e : events) {
    e.Param = Params(*db, "SELECT value FROM outgoing_params WHERE event = ? ORDER BY position",
                     e.ID);
    mark.Bind(1, e.ID).Run();
    mark.Reset();
  }
  transaction.Commit();
  return events;
}

void TDataStore::StoreReceived(const std::string& practice,
                               const std::vector<TStoredEvent>& events) {
  std::lock_guard turn(writers_);
  auto db = pool_.Acquire();
  TTransaction transaction(*db);
  TStatement insert(*db,
                    "INSERT INTO received(practice, event_time, id, category, mode, title, data, "
                    "guid) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  TStatement param(*db, "INSERT INTO received_params(seq, position, value) VALUES(?, ?, ?)");
  for (const TStoredEvent& e : events) {
    insert.Bind(1, practice)
        .Bind(2, e.EventTime)
        .Bind(3, e.ID)
        .Bind(4, e.Category)
        .Bind(5, e.Mode)
        .Bind(6, e.Title)
        .Bind(7, e.Data)
        .Bind(8, e.GUID)
        .Run();
    insert.Reset();
    // Read right after the event's insert, before its parameter inserts replace the last rowid.
    const int seq = static_cast<int>(sqlite3_last_insert_rowid(db->Handle()));
    for (std::size_t i = 0; i < e.Param.size(); ++i) {
      param.Bind(1, seq).Bind(2, static_cast<int>(i)).Bind(3, e.Param[i]).Run();
      param.Reset();
    }
  }
  // The whole batch commits as one transaction.
  transaction.Commit();
}

// With no practice, parameter 1 stays unbound, which SQLite reads as NULL, so ?1 IS NULL matches
// every row; with one, only that practice's rows come back, in seq order. Takes no writers_ lock,
// as it only reads.
std::vector<TReceivedEvent> TDataStore::Received(const std::optional<std::string>& practice) {
  auto db = pool_.Acquire();
  TStatement select(*db,
                    "SELECT seq, practice, event_time, id, category, mode, title, data, guid "
                    "FROM received WHERE ?1 IS NULL OR practice = ?1 ORDER BY seq");
  if (practice) select.Bind(1, *practice);
  std::vector<TReceivedEvent> received;
  while (select.Step()) {
    TReceivedEvent r;
    r.Practice = select.Text(1);
    r.Event.EventTime = select.Double(2);
    r.Event.ID = select.Int(3);
    r.Event.Category = select.Int(4);
    r.Event.Mode = select.Int(5);
    r.Event.Title = select.Text(6);
    r.Event.Data = select.Text(7);
    r.Event.GUID = select.Text(8);
    // Parameters are fetched by seq on the same connection while the outer select is still
    // stepping.
    r.Event.Param = Params(
        *db, "SELECT value FROM received_params WHERE seq = ? ORDER BY position", select.Int(0));
    received.push_back(std::move(r));
  }
  return received;
}

}  // namespace z5::dataservice
