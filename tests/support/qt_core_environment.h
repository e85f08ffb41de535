#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace z5::testing {

// One core application object for a whole test binary (bus connections and event loops need it),
// made before the first test and kept to the end. Register it once, in one source file of the binary:
//   [[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);
class QtCoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

}  // namespace z5::testing
