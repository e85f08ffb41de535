/*
 * Keeps a file beside the client file with one line per fetched event, delivered answer, job start
 * and job end. Each line carries a magic, a kind letter, the payload length and a CRC-32, so
 * ReadLines can drop torn or altered lines. FoldInto merges the record into a queue,
 * JobsLeftInProgress reports starts never ended, and CaughtUp shrinks the file to its open starts.
 * One mutex orders appends against these reads and rewrites.
 */
#include "client/record/work_record.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "client/service/date_texts.h"
#include "client/service/z5_errors.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace z5 {
namespace {

constexpr char kMagic[] = "Z5R1";
constexpr char kFetched = 'F';
constexpr char kDelivered = 'D';
constexpr char kStarted = 'S';
constexpr char kEnded = 'E';
// As the client file it stands beside: the practice's own.
constexpr mode_t kRecordMode = 0600;

// CRC-32 of the payload as eight lowercase hex digits, so every line's checksum field is exactly 8
// wide.
std::string Checksum(const std::string& payload) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x",
                static_cast<unsigned>(libdeflate_crc32(0, payload.data(), payload.size())));
  return text;
}

// A payload "ab" of kind F gives "Z5R1 F 2 <crc> ab" and a newline; a payload holding a newline
// would read back as damaged lines.
std::string LineOf(char kind, const std::string& payload) {
  return std::string(kMagic) + ' ' + kind + ' ' + std::to_string(payload.size()) + ' ' + Checksum(payload) +
         ' ' + payload + '\n';
}

// A job is written as its ID and category number, e.g. "42 3"; ParseJob reads that form back.
std::string JobText(const TWorkRecord::TJobKey& job) {
  return std::to_string(job.first) + ' ' + std::to_string(static_cast<int>(job.second));
}

bool ParseJob(const std::string& text, TWorkRecord::TJobKey& job) {
  std::istringstream in(text);
  std::int32_t id = 0;
  int category = 0;
  if (!(in >> id >> category)) return false;
  job = {id, static_cast<TEventCategory>(category)};
  return true;
}

// An answer as the service received it: a report notice goes out as a Response with Mode 0, so
// what it carries and when it was made tell it, not its category.
bool SameAnswer(const TServiceEvent& a, const TServiceEvent& b) {
  return a.Outbound && b.Outbound && a.ID == b.ID && DateTimeToText(a.EventTime) == DateTimeToText(b.EventTime) &&
         a.Title == b.Title && a.Data == b.Data;
}

[[noreturn]] void Fail(const std::string& what, const std::string& fileName, int error) {
  throw EZ5ClientError("Cannot " + what + " the record of work \"" + fileName + "\". " + std::strerror(error));
}

// Retries after EINTR and after short writes until all of the text is out; any other error throws.
void WriteAll(int fd, const std::string& text, const std::string& fileName) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", fileName, errno);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TWorkRecord::TWorkRecord(const std::string& clientFile) : fileName_(FileNameFor(clientFile)) {}

std::string TWorkRecord::FileNameFor(const std::string& clientFile) {
  // Same folder and stem as the client file: "/p/Z5DataClient.INI" gives "/p/Z5DataClient.record".
  return std::filesystem::path(clientFile).replace_extension(".record").string();
}

void TWorkRecord::RecordFetched(const std::vector<const TServiceEvent*>& events) {
  std::vector<std::string> payloads;
  for (const TServiceEvent* event : events) payloads.push_back(event->AsText());
  Append(kFetched, payloads);
}

void TWorkRecord::RecordDelivered(const std::vector<const TServiceEvent*>& events) {
  std::vector<std::string> payloads;
  for (const TServiceEvent* event : events) payloads.push_back(event->AsText());
  Append(kDelivered, payloads);
}

void TWorkRecord::RecordJobStarted(const TServiceEvent& job) { Append(kStarted, {JobText(KeyOf(job))}); }

void TWorkRecord::RecordJobEnded(const TJobKey& job) { Append(kEnded, {JobText(job)}); }

void TWorkRecord::Append(char kind, const std::vector<std::string>& payloads) {
  // An empty batch writes nothing and leaves the record's untidy mark as it was.
  if (payloads.empty()) return;
  std::string text;
  for (const std::string& payload : payloads) text += LineOf(kind, payload);
  std::lock_guard<std::mutex> lock(mutex_);
  untidy_ = true;
  struct stat st {};
  // lstat, not stat, so a link in the file's place counts as existing and the O_NOFOLLOW open
  // below fails instead of following it.
  if (lstat(fileName_.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail("open", fileName_, errno);
    // Made, flushed and its folder flushed in one step, as every file of the practice is.
    try {
      platform::ReplaceFileAtomically(fileName_, text, kRecordMode);
    } catch (const std::system_error& e) {
      Fail("create", fileName_, e.code().value());
    }
    return;
  }
  platform::UniqueFd file(open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) Fail("open", fileName_, errno);
  // A line torn by a power cut is closed first, so that it cannot swallow the new one.
  if (fstat(file.get(), &st) != 0) Fail("open", fileName_, errno);
  if (st.st_size > 0) {
    platform::UniqueFd reader(open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char last = '\n';
    // The file is opened for appending only, so its last byte is read through a second descriptor.
    if (reader.get() < 0 || pread(reader.get(), &last, 1, st.st_size - 1) != 1) Fail("read", fileName_, errno);
    if (last != '\n') text.insert(text.begin(), '\n');
  }
  WriteAll(file.get(), text, fileName_);
  if (fsync(file.get()) != 0) Fail("flush", fileName_, errno);
  if (!file.Close()) Fail("close", fileName_, errno);
}

// Damaged lines are counted into *damaged when it is given; a missing file reads as empty, and
// anything but a regular file throws.
std::vector<TWorkRecord::TLine> TWorkRecord::ReadLines(int* damaged) const {
  std::vector<TLine> lines;
  std::string text;
  struct stat st {};
  if (lstat(fileName_.c_str(), &st) != 0) {
    if (errno == ENOENT) return lines;
    Fail("read", fileName_, errno);
  }
  if (!S_ISREG(st.st_mode) || !platform::ReadWholeFile(fileName_, text)) Fail("read", fileName_, EINVAL);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A last line without its end is torn.
    const bool whole = end != std::string::npos;
    const std::string line = text.substr(at, whole ? end - at : std::string::npos);
    at = whole ? end + 1 : text.size();
    if (line.empty()) continue;
    // "Z5R1 K <length> <crc> <payload>"
    bool good = whole && line.size() > 7 && line.compare(0, 5, std::string(kMagic) + ' ') == 0 && line[6] == ' ';
    std::size_t lengthEnd = good ? line.find(' ', 7) : std::string::npos;
    std::size_t length = 0;
    if (good && lengthEnd != std::string::npos && lengthEnd > 7) {
      const std::string digits = line.substr(7, lengthEnd - 7);
      // At most nine digits, so stoul cannot overflow and a length stays below a billion.
      good = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             digits.size() < 10;
      if (good) length = std::stoul(digits);
    } else {
      good = false;
    }
    // After the length come a space, eight checksum digits and a space: in "Z5R1 F 2 <crc> ab"
    // lengthEnd is 8, the checksum is at 9 to 16, and the payload starts at 18.
    const std::size_t payloadAt = lengthEnd + 10;
    good = good && line.size() == payloadAt + length && line[lengthEnd + 9] == ' ';
    if (good) {
      const std::string payload = line.substr(payloadAt);
      good = line.compare(lengthEnd + 1, 8, Checksum(payload)) == 0;
      const char kind = line[5];
      good = good && (kind == kFetched || kind == kDelivered || kind == kStarted || kind == kEnded);
      if (good) lines.push_back({kind, payload});
    }
    if (!good && damaged) ++*damaged;
  }
  return lines;
}

// Counts, per job, the starts since its last end: S, S, E, S leaves one open start, since an end
// clears every earlier start of that job.
std::map<TWorkRecord::TJobKey, int> TWorkRecord::OpenStarts(const std::vector<TLine>& lines) {
  std::map<TJobKey, int> open;
  for (const TLine& line : lines) {
    TJobKey job;
    if ((line.kind != kStarted && line.kind != kEnded) || !ParseJob(line.payload, job)) continue;
    if (line.kind == kStarted) {
      ++open[job];
    } else {
      open.erase(job);
    }
  }
  return open;
}

// Replays the record in file order: a fetched event joins the queue unless one with its ID is
// there, and a delivered answer removes the first queued event SameAnswer matches.
TWorkRecord::TFold TWorkRecord::FoldInto(TServiceEvents& queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  TFold fold;
  for (const TLine& line : ReadLines(&fold.damaged)) {
    if (line.kind != kFetched && line.kind != kDelivered) continue;
    auto event = std::make_unique<TServiceEvent>();
    event->SetAsText(line.payload);
    if (line.kind == kFetched) {
      // The service's event ID is the job's identity: a job the file holds, or already answered
      // there, is not taken again.
      const bool known = std::any_of(queue.begin(), queue.end(),
                                     [&](const auto& queued) { return queued && queued->ID == event->ID; });
      if (known) continue;
      queue.push_back(std::move(event));
      ++fold.added;
    } else {
      auto sent = std::find_if(queue.begin(), queue.end(),
                               [&](const auto& queued) { return queued && SameAnswer(*queued, *event); });
      if (sent == queue.end()) continue;
      queue.erase(sent);
      ++fold.removed;
    }
  }
  return fold;
}

std::map<TWorkRecord::TJobKey, int> TWorkRecord::JobsLeftInProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first call on an object reads the record; later calls get an empty map, so left jobs
  // are reported once.
  if (leftJobsTaken_) return {};
  leftJobsTaken_ = true;
  return OpenStarts(ReadLines(nullptr));
}

// Rewrites the file to hold only open starts, one line per start, dropping fetched, delivered and
// damaged lines.
void TWorkRecord::CaughtUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!untidy_) return;
  int damaged = 0;
  const std::vector<TLine> lines = ReadLines(&damaged);
  std::string text;
  std::size_t kept = 0;
  for (const auto& [job, starts] : OpenStarts(lines)) {
    for (int i = 0; i < starts; ++i, ++kept) text += LineOf(kStarted, JobText(job));
  }
  // Only open starts left: nothing to rewrite.
  if (damaged > 0 || kept != lines.size()) {
    try {
      platform::ReplaceFileAtomically(fileName_, text, kRecordMode);
    } catch (const std::system_error& e) {
      Fail("write", fileName_, e.code().value());
    }
  }
  // Reached only when no rewrite threw, so a failed rewrite leaves the mark set for the next call.
  untidy_ = false;
}

}  // namespace z5
