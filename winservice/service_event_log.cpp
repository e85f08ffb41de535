/*
 * Opens syslog once for the process and writes each entry at its level. Standard error gets a copy
 * unless it is the journal stream that systemd connected.
 */
#include "winservice/service_event_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace z5 {
namespace {

// systemd names the stream it connected to standard error in JOURNAL_STREAM ("<device>:<inode>").
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (stream == nullptr || ::fstat(STDERR_FILENO, &status) != 0) return false;
  unsigned long long device = 0, inode = 0;
  // Both numbers must parse and match standard error's device and inode; an unset variable or
  // another stream gives false.
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == status.st_dev && inode == status.st_ino;
}

}  // namespace

TServiceEventLog::TServiceEventLog() {
  ::openlog(kServiceProgramName, LOG_PID | (StandardErrorIsJournal() ? 0 : LOG_PERROR), LOG_USER);
}

TServiceEventLog::~TServiceEventLog() { ::closelog(); }

// Passing the text as a "%s" argument keeps a '%' in it from being read as a format.
void TServiceEventLog::Error(const std::string& text) { ::syslog(LOG_ERR, "%s", text.c_str()); }

void TServiceEventLog::Warning(const std::string& text) { ::syslog(LOG_WARNING, "%s", text.c_str()); }

void TServiceEventLog::Info(const std::string& text) { ::syslog(LOG_INFO, "%s", text.c_str()); }

}  // namespace z5
