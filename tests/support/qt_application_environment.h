#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace z5::testing {

// One application object of type App for a whole test binary (bus connections, event loops and
// windows need it), made before the first test and kept to the end. Register it once, in one
// source file of the binary:
//   [[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);
// A binary with windows derives from QtApplicationEnvironment<QApplication> to set its platform first.
template <typename App>
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<App>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 protected:
  App& Application() { return *app_; }

 private:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<App> app_;
};

using QtCoreEnvironment = QtApplicationEnvironment<QCoreApplication>;

}  // namespace z5::testing
