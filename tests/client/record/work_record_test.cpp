// The record of work on real files: what it folds into a queue read back from the client file,
// what it drops once the file caught up, the job starts it counts, and lines a power cut or a
// damaged disk left behind.
#include "client/record/work_record.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/date_time.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

std::unique_ptr<TServiceEvent> Event(std::int32_t id, TEventCategory category, bool outbound,
                                     const std::string& title) {
  auto event = std::make_unique<TServiceEvent>();
  event->EventTime = platform::EncodeDateTime(2026, 12, 18, 9, 30, 0, id % 1000);
  event->ID = id;
  event->Category = category;
  event->Outbound = outbound;
  event->Title = title;
  return event;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WorkRecordTest : public ::testing::Test {
 protected:
  std::string ClientFile() const { return temp_ / "Z5DataClient.INI"; }
  std::string RecordFile() const { return temp_ / "Z5DataClient.record"; }

  TempFolder temp_;
  TWorkRecord record_{ClientFile()};
};

TEST_F(WorkRecordTest, FoldingAddsTheFetchedEventsTheFileMissesAndDropsTheAnswersAlreadyDelivered) {
  EXPECT_EQ(record_.FileName(), RecordFile());
  auto fetched = Event(11, TEventCategory::Command, false, "RESTART");
  auto known = Event(12, TEventCategory::Report, false, "Audit");
  auto answer = Event(13, TEventCategory::Response, true, "Answer");
  // A report notice leaves as a Response with Mode 0.
  auto notice = Event(14, TEventCategory::Report, true, "Audit 14");
  notice->Data = "R14";
  notice->Mode = 5;
  TServiceEvent sentNotice(*notice);
  sentNotice.Category = TEventCategory::Response;
  sentNotice.Mode = 0;
  record_.RecordFetched({fetched.get(), known.get()});
  record_.RecordDelivered({answer.get(), &sentNotice});
  EXPECT_EQ((std::filesystem::status(RecordFile()).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The client file as the kill left it: the fetched report saved already, both answers still queued,
  // and an answer of the same ID made later, which was not delivered.
  TServiceEvents queue;
  queue.push_back(Event(12, TEventCategory::Report, false, "Audit"));
  queue.push_back(std::make_unique<TServiceEvent>(*answer));
  queue.push_back(std::move(notice));
  auto later = std::make_unique<TServiceEvent>(*answer);
  later->EventTime += 1.0 / 24;
  queue.push_back(std::move(later));

  const TWorkRecord::TFold fold = TWorkRecord(ClientFile()).FoldInto(queue);
  EXPECT_EQ(fold.added, 1);
  EXPECT_EQ(fold.removed, 2);
  EXPECT_EQ(fold.damaged, 0);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0]->ID, 12);
  EXPECT_EQ(queue[1]->ID, 13);
  EXPECT_EQ(queue[1]->EventTime, answer->EventTime + 1.0 / 24);
  EXPECT_EQ(queue[2]->AsText(), fetched->AsText());

  // Caught up: folding again changes nothing.
  record_.CaughtUp();
  EXPECT_EQ(Read(RecordFile()), "");
  TServiceEvents empty;
  EXPECT_EQ(record_.FoldInto(empty).added, 0);
  EXPECT_TRUE(empty.empty());
}

TEST_F(WorkRecordTest, JobStartsNotEndedAreCountedForTheNextRunAndSurviveCatchingUp) {
  auto report = Event(21, TEventCategory::Report, false, "Audit");
  auto repository = Event(22, TEventCategory::Command, false, "REPOSITORY");
  auto upgrade = Event(23, TEventCategory::Command, false, "UPGRADE");
  // The same ID in another category is another job.
  auto sameId = Event(21, TEventCategory::Command, false, "GETREPOSITORY");
  record_.RecordJobStarted(*report);
  record_.RecordJobStarted(*repository);
  record_.RecordJobEnded(TWorkRecord::KeyOf(*repository));
  record_.RecordJobStarted(*report);
  record_.RecordJobStarted(*upgrade);
  record_.RecordJobStarted(*sameId);
  record_.RecordJobEnded(TWorkRecord::KeyOf(*sameId));
  record_.RecordFetched({repository.get()});
  record_.CaughtUp();

  const std::map<TWorkRecord::TJobKey, int> expected = {{TWorkRecord::KeyOf(*report), 2},
                                                         {TWorkRecord::KeyOf(*upgrade), 1}};
  TWorkRecord nextRun(ClientFile());
  EXPECT_EQ(nextRun.JobsLeftInProgress(), expected);
  // Once per run: a job started later in this run is not one the earlier run left.
  nextRun.RecordJobStarted(*repository);
  EXPECT_TRUE(nextRun.JobsLeftInProgress().empty());
  // Only the open starts are left in the file.
  const std::string lines = Read(RecordFile());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
}

struct DamageCase {
  const char* name;
  std::string tail;  // appended to a sound record after its last whole line
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

class WorkRecordDamageTest : public WorkRecordTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(WorkRecordDamageTest, ADamagedLineIsSkippedAndTheRestStands) {
  auto first = Event(31, TEventCategory::Command, false, "RESTART");
  record_.RecordFetched({first.get()});
  const std::string sound = Read(RecordFile());
  ASSERT_EQ(sound.back(), '\n');
  std::ofstream(RecordFile(), std::ios::app | std::ios::binary) << GetParam().tail;

  // A line written after the damage stays whole.
  auto second = Event(32, TEventCategory::Command, false, "SYSINFO");
  TWorkRecord afterRestart(ClientFile());
  afterRestart.RecordFetched({second.get()});

  TServiceEvents queue;
  const TWorkRecord::TFold fold = afterRestart.FoldInto(queue);
  EXPECT_EQ(fold.damaged, 1);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->ID, 31);
  EXPECT_EQ(queue[1]->ID, 32);
  afterRestart.CaughtUp();
  EXPECT_EQ(Read(RecordFile()), "");
}

const std::string kLine = [] {
  TServiceEvent event;
  event.ID = 99;
  event.Title = "RESTART";
  return event.AsText();
}();

INSTANTIATE_TEST_SUITE_P(
    Damage, WorkRecordDamageTest,
    ::testing::Values(DamageCase{"TornLastLine", "Z5R1 F 40 0123"},
                      DamageCase{"WrongChecksum", "Z5R1 F " + std::to_string(kLine.size()) + " 00000000 " + kLine + "\n"},
                      DamageCase{"WrongLength", "Z5R1 F 3 00000000 " + kLine + "\n"},
                      DamageCase{"UnknownKind", "Z5R1 Q 0 00000000 \n"},
                      DamageCase{"OtherVersion", "Z5R9 F 0 00000000 \n"},
                      DamageCase{"Zeros", std::string(24, '\0') + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkRecordTest, APlantedLinkIsNotWrittenThrough) {
  const std::string elsewhere = temp_ / "elsewhere";
  std::ofstream(elsewhere) << "kept\n";
  std::filesystem::create_symlink(elsewhere, RecordFile());
  auto event = Event(41, TEventCategory::Command, false, "RESTART");
  EXPECT_THROW(record_.RecordFetched({event.get()}), std::exception);
  EXPECT_EQ(Read(elsewhere), "kept\n");
}

}  // namespace
}  // namespace z5::testing
