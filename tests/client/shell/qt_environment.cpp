// Every test of this binary runs with one application object, made before the first test and kept to
// the end, on the offscreen platform unless QT_QPA_PLATFORM names another (xcb under Xvfb, for
// pictures as a desktop draws them).
#include <QApplication>
#include <cstdlib>

#include "tests/support/qt_application_environment.h"

namespace {

class QtWidgetsEnvironment : public z5::testing::QtApplicationEnvironment<QApplication> {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QtApplicationEnvironment::SetUp();
    Application().setQuitOnLastWindowClosed(false);
  }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtWidgetsEnvironment);

}  // namespace
