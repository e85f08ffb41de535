// Upload files kept open between blocks: what lands on disk is what a file opened per block would
// hold, whatever happens to the file or the other uploads meanwhile.
#include "tools/dataservice/upload_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace z5::dataservice {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Block(char fill, std::size_t size = 4096) { return std::string(size, fill); }

class UploadFiles : public ::testing::Test {
 protected:
  // Writes and expects `result`, naming the case on failure.
  void Put(const std::string& path, std::int64_t offset, const std::string& bytes, bool last,
           TServerResult result) {
    std::string reason;
    EXPECT_EQ(files_.Write(path, offset, bytes, last, reason), result)
        << path << " at " << offset << ": " << reason;
  }

  testing::TempFolder folder_;
  const std::string path_ = folder_ / "P1/result.zip";
  TUploadFiles files_{4};
};

TEST_F(UploadFiles, BlocksMakeTheFileAndTheLastOneClosesIt) {
  Put(path_, 0, Block('a'), false, srOk);
  Put(path_, 4096, Block('b'), false, srOk);
  EXPECT_EQ(files_.OpenCount(), 1u);
  Put(path_, 8192, "end", true, srOk);
  EXPECT_EQ(files_.OpenCount(), 0u);
  EXPECT_EQ(ReadFile(path_), Block('a') + Block('b') + "end");

  // Offset 0 starts afresh; a block may overwrite what is there but never leave a gap.
  Put(path_, 0, Block('c'), false, srOk);
  Put(path_, 4096 + 1, "x", false, srInvalid);
  Put(path_, 4000, Block('d', 10), true, srOk);
  EXPECT_EQ(ReadFile(path_), Block('c', 4000) + Block('d', 10) + Block('c', 86));
  Put(folder_ / "P1/never.zip", 4096, Block('e'), false, srInvalid);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "P1/never.zip"));
}

TEST_F(UploadFiles, WhatHappensToTheFileBetweenBlocksIsSeen) {
  const struct {
    const char* what;
    void (*change)(const std::string& path);
    TServerResult next;  // the next block
    TServerResult last;  // then the last block
  } cases[] = {
      {"nothing", [](const std::string&) {}, srOk, srOk},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, srInvalid, srInvalid},
      {"moved away", [](const std::string& p) { std::filesystem::rename(p, p + ".moved"); },
       srOk, srInvalid},
      {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 100); },
       srInvalid, srInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(path_, 0, Block('a'), false, srOk);
    c.change(path_);
    Put(path_, 4096, Block('b'), false, c.next);
    Put(path_, 8192, "end", true, c.last);
    if (c.last == srOk) {
      EXPECT_EQ(ReadFile(path_), Block('a') + Block('b') + "end");
    }
    EXPECT_EQ(files_.OpenCount(), 0u);
    std::filesystem::remove_all(folder_ / "P1");
  }
}

TEST_F(UploadFiles, ManyUploadsAtOnceStayWithinTheBoundAndWhole) {
  constexpr int kUploads = 12;  // three times the bound, so files are closed and opened again
  constexpr int kBlocks = 20;
  std::vector<std::thread> threads;
  for (int u = 0; u < kUploads; ++u) {
    threads.emplace_back([this, u] {
      const std::string path = folder_ / ("P" + std::to_string(u % 3) + "/f" + std::to_string(u));
      for (int b = 0; b < kBlocks; ++b) {
        std::string reason;
        const bool last = b == kBlocks - 1;
        const std::string bytes = last ? "tail" : Block(static_cast<char>('a' + b % 26));
        ASSERT_EQ(files_.Write(path, b * 4096, bytes, last, reason), srOk) << reason;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(files_.OpenCount(), 0u);
  std::string expected;
  for (int b = 0; b < kBlocks - 1; ++b) expected += Block(static_cast<char>('a' + b % 26));
  expected += "tail";
  for (int u = 0; u < kUploads; ++u) {
    EXPECT_EQ(ReadFile(folder_ / ("P" + std::to_string(u % 3) + "/f" + std::to_string(u))),
              expected)
        << u;
  }
}

TEST_F(UploadFiles, TwoWritersOfOneFileNeverInterleaveInsideABlock) {
  // Each writer restarts the file and writes whole blocks of its own letter; whatever the order,
  // every block in the file is one writer's.
  std::vector<std::thread> threads;
  for (char letter : {'x', 'y'}) {
    threads.emplace_back([this, letter] {
      for (int round = 0; round < 30; ++round) {
        std::string reason;
        for (int b = 0; b < 4; ++b) {
          // A block may find the file restarted by the other writer: a gap, and a new round.
          if (files_.Write(path_, b * 4096, Block(letter), false, reason) != srOk) break;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string content = ReadFile(path_);
  ASSERT_EQ(content.size() % 4096, 0u);
  for (std::size_t at = 0; at < content.size(); at += 4096) {
    EXPECT_TRUE(content.substr(at, 4096) == Block('x') || content.substr(at, 4096) == Block('y'))
        << at;
  }
}

}  // namespace
}  // namespace z5::dataservice
