#include "platform/version_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "tests/support/version_files.h"

namespace z5::platform {
namespace {

using z5::testing::BytesWithRecord;
using z5::testing::MinimalPeWithVersion;

std::optional<TFixedFileInfo> Find(const std::string& bytes) {
  return FindFixedFileInfo(std::as_bytes(std::span(bytes.data(), bytes.size())));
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
  };
  for (const auto& c : cases) {
    const auto info = Find(c.bytes);
    ASSERT_EQ(info.has_value(), c.ms.has_value()) << c.what;
    if (!info) continue;
    EXPECT_EQ(info->Signature, kFixedFileInfoSignature) << c.what;
    EXPECT_EQ(info->FileVersionMS, *c.ms) << c.what;
    EXPECT_EQ(info->FileVersionLS, *c.ls) << c.what;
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

TEST(VersionRecord, UnreadableFilesHaveNone) {
  EXPECT_FALSE(ReadFixedFileInfo("/nonexistent/file").has_value());
  EXPECT_FALSE(ReadFixedFileInfo("/proc").has_value());
}

}  // namespace
}  // namespace z5::platform
