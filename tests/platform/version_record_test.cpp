#include "platform/version_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <optional>
#include <span>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/version_files.h"

namespace z5::platform {
namespace {

using z5::testing::BytesWithRecord;
using z5::testing::MinimalPeWithVersion;

std::optional<TFixedFileInfo> Find(const std::string& bytes) {
  return FindFixedFileInfo(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// `size` filler bytes with a record of version 1.2.3.4 at `offset`.
std::string LargeWithRecord(std::size_t size, std::size_t offset) {
  std::string bytes(size, 'x');
  bytes.replace(offset, kFixedFileInfoSize, BytesWithRecord(0, {1, 2, 3, 4}).substr(0, kFixedFileInfoSize));
  return bytes;
}

TEST(VersionRecord, CraftedFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::uint32_t> ms, ls;
  };
  const std::string pe = MinimalPeWithVersion({2, 0, 4, 2});
  const Case cases[] = {
      {"PE version resource", pe, 0x00020000, 0x00040002},
      {"PE resource before an earlier stray record", MinimalPeWithVersion({3, 1, 0, 7}, true), 0x00030001, 0x00000007},
      {"embedded record on a 4-byte boundary", BytesWithRecord(0x104, {1, 2, 3, 4}), 0x00010002, 0x00030004},
      {"record off the 4-byte grid", BytesWithRecord(0x102, {1, 2, 3, 4}), std::nullopt, std::nullopt},
      {"unknown structure version", BytesWithRecord(0x104, {1, 2, 3, 4}, 0x00020000), std::nullopt, std::nullopt},
      {"no record", BytesWithRecord(-1, {}), std::nullopt, std::nullopt},
      {"record cut off at the end", BytesWithRecord(-1, {}) + std::string("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8),
       std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"truncated PE headers", pe.substr(0, 0x100), std::nullopt, std::nullopt},
      // A file is read a piece at a time; records across the seams count as well.
      {"across a window seam", LargeWithRecord(3 << 20, (64 << 10) - 20), 0x00010002, 0x00030004},
      {"across a scan seam", LargeWithRecord(3 << 20, (1 << 20) - 20), 0x00010002, 0x00030004},
      {"at the end of a large file", LargeWithRecord(3 << 20, (3 << 20) - kFixedFileInfoSize), 0x00010002,
       0x00030004},
  };
  const z5::testing::TempFolder temp;
  for (const auto& c : cases) {
    z5::testing::WriteFile(temp / "file", c.bytes);
    for (const auto& info : {Find(c.bytes), ReadFixedFileInfo(temp / "file")}) {
      ASSERT_EQ(info.has_value(), c.ms.has_value()) << c.what;
      if (!info) continue;
      EXPECT_EQ(info->Signature, kFixedFileInfoSignature) << c.what;
      EXPECT_EQ(info->FileVersionMS, *c.ms) << c.what;
      EXPECT_EQ(info->FileVersionLS, *c.ls) << c.what;
    }
  }
}

TEST(VersionRecord, PeResourceWithBrokenOffsetsDoesNotReadOutOfBounds) {
  std::string pe = MinimalPeWithVersion({2, 0, 4, 2});
  // Point the version data entry far outside the file, then the resource directory in a loop.
  std::string broken = pe;
  broken[0x248] = '\xFF';
  broken[0x249] = '\xFF';
  broken[0x24A] = '\xFF';
  broken[0x24B] = '\x7F';
  EXPECT_FALSE(Find(broken.substr(0, 0x258)).has_value());
  std::string looped = pe;
  looped[0x218 + 20] = '\x00';  // names directory points back at the root
  const auto scanned = Find(looped);  // the resource walk gives up; the plain scan finds the record
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->FileVersionMS, 0x00020000u);
}

TEST(VersionRecord, OurOwnProgramsCarryTheProjectVersion) {
  unsigned parts[4] = {0, 0, 0, 0};
  ASSERT_GE(std::sscanf(Z5_PROJECT_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]), 2);
  // This test program embeds the record like every program of ours, and also holds the scanner's
  // own constants: the record must come from its version section.
  const auto info = ReadFixedFileInfo("/proc/self/exe");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->FileVersionMS, parts[0] << 16 | parts[1]);
  EXPECT_EQ(info->FileVersionLS, parts[2] << 16 | parts[3]);
  EXPECT_EQ(info->FileType, 1u);
}

// A FIFO would block the open until a writer comes, and a device may never end: only regular files
// are read.
TEST(VersionRecord, UnreadableFilesHaveNone) {
  const z5::testing::TempFolder temp;
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
  for (const std::string path : {"/nonexistent/file", "/proc", "/dev/zero", "/dev/null"}) {
    EXPECT_FALSE(ReadFixedFileInfo(path).has_value()) << path;
  }
  EXPECT_FALSE(ReadFixedFileInfo(temp / "fifo").has_value());
}

// A file cut short while it is scanned: a mapped read would end the process with SIGBUS. The
// reading answers nothing (or, when the cut came too late, the record at the end).
TEST(VersionRecord, AFileThatShrinksWhileReadDoesNotEndTheProcess) {
  const z5::testing::TempFolder temp;
  const std::string path = temp / "shrinking";
  constexpr off_t kSize = 256 << 20;
  bool cutInTime = false;
  for (int attempt = 0; attempt < 5 && !cutInTime; ++attempt) {
    {
      // Sparse: large to scan, nothing to write.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      const std::string record = BytesWithRecord(0, {1, 2, 3, 4}).substr(0, kFixedFileInfoSize);
      ASSERT_EQ(pwrite(fd, record.data(), record.size(), kSize - static_cast<off_t>(record.size())),
                static_cast<ssize_t>(record.size()));
      close(fd);
    }
    std::atomic<bool> started{false};
    std::thread cutter([&] {
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      (void)!truncate(path.c_str(), 4096);
    });
    started = true;
    const auto info = ReadFixedFileInfo(path);
    cutter.join();
    cutInTime = !info.has_value();
  }
  EXPECT_TRUE(cutInTime) << "the file was never cut while it was read";
}

}  // namespace
}  // namespace z5::platform
