// A preloaded library (LD_PRELOAD) that makes a program fault inside the query suite's database
// engine, as a damaged practice database or a fault in the engine would: sqlite3_step of a
// statement whose SQL holds the text in Z5_CRASH_STEP_SQL raises SIGSEGV. Every other statement,
// and every statement while the variable is unset, goes straight on to the engine.
#include <dlfcn.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

extern "C" int sqlite3_step(sqlite3_stmt* statement) {
  using Step = int (*)(sqlite3_stmt*);
  static const Step next = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  const char* marker = std::getenv("Z5_CRASH_STEP_SQL");
  const char* sql = statement ? sqlite3_sql(statement) : nullptr;
  if (marker && *marker && sql && std::strstr(sql, marker)) raise(SIGSEGV);
  return next(statement);
}
