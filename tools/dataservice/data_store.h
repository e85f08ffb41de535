#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/dataservice/sqlite_pool.h"

namespace z5::dataservice {

// One event as the store keeps it, both for events waiting to be handed out and for events that
// practices delivered.
struct TStoredEvent {
  double EventTime = 0;
  int ID = 0;
  int Category = 0;
  int Mode = 0;
  std::string Title;
  std::string Data;
  std::string GUID;
  std::vector<std::string> Param;
};

struct TReceivedEvent {
  std::string Practice;
  TStoredEvent Event;
};

// The data service's state in a store folder: "store.db" (SQLite) with accounts, sessions, events
// to hand out and events received, the folder "files/" of published files and "uploads/<practice>/"
// for uploads. A new store gets the account masterclient / tulip7box.
//
// Thread-safe: every operation is one short piece of work on a connection of its own from a pool
// (WAL mode, so readers never wait for a writer), and every operation that changes more than one
// row is one transaction. Writers of this process take turns on a mutex of their own, since
// SQLite's busy handler waits by sleeping; other processes (the command-line tools) may use the
// store meanwhile and meet the busy timeout instead.
//
// Every call of a session asks for its practice, so open sessions are also kept in memory. Only the
// serving process opens and closes sessions (the command-line tools never do), which keeps that
// copy true; one server serves a store at a time.
class TDataStore {
 public:
  explicit TDataStore(const std::string& folder, std::size_t maxConnections = 8);

  const std::string& FilesFolder() const { return filesFolder_; }
  const std::string& UploadsFolder() const { return uploadsFolder_; }

  void SetAccount(const std::string& username, const std::string& password);
  bool CheckAccount(const std::string& username, const std::string& password);

  std::string OpenSession(const std::string& practice);
  // The practice of an open session; none for an unknown or closed one.
  std::optional<std::string> SessionPractice(const std::string& session);
  void CloseSession(const std::string& session);

  // Stores a new event for `practice` and returns its ID.
  int Enqueue(const std::string& practice, const TStoredEvent& event, bool atLogin);
  // The practice's events not yet handed out (those for the login answer, or the others), in ID
  // order; they count as handed out from now on.
  std::vector<TStoredEvent> TakeEvents(const std::string& practice, bool atLogin);

  void StoreReceived(const std::string& practice, const std::vector<TStoredEvent>& events);
  std::vector<TReceivedEvent> Received(const std::optional<std::string>& practice);

 private:
  // Called with sessionsLock_ held exclusively.
  void KeepSession(const std::string& session, const std::string& practice);

  std::string filesFolder_;
  std::string uploadsFolder_;
  std::mutex writers_;
  TSqlitePool pool_;
  std::shared_mutex sessionsLock_;
  std::unordered_map<std::string, std::string> openSessions_;  // session -> practice
};

inline constexpr const char* kDefaultAccount = "masterclient";

}  // namespace z5::dataservice
