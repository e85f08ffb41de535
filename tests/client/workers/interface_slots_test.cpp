// The runner and the utility server are bound early: a caller reaches each method through its place
// in the interface's function table, so these places are the contract between the data client and
// the components, and must not move.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "interfaces/cvs_lib.h"
#include "interfaces/qk_runner.h"

namespace z5::interfaces {
namespace {

// The three methods of IUnknown and the four of IDispatch come first.
constexpr std::ptrdiff_t kDispatchSlots = 7;

// The position of a virtual method among the interface's own methods, counted from 1. Under the
// Itanium C++ ABI a pointer to a virtual member function holds 1 + the method's byte offset in the
// function table.
template <class C, class F>
std::ptrdiff_t PositionOf(F C::*method) {
  struct Representation {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(method) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &method, sizeof r);
  EXPECT_EQ(r.pointer % 2, 1) << "not a virtual method";
  EXPECT_EQ(r.adjustment, 0);
  return (r.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) - kDispatchSlots + 1;
}

TEST(InterfaceSlots, QueryRunner) {
  EXPECT_EQ(PositionOf(&IQKRunner::Login), 1);
  EXPECT_EQ(PositionOf(&IQKRunner::Reserved2), 2);
  EXPECT_EQ(PositionOf(&IQKRunner::RunQuery), 3);
  EXPECT_EQ(PositionOf(&IQKRunner::GetOutputFile), 4);
  EXPECT_EQ(PositionOf(&IQKRunner::Reserved5), 5);
  EXPECT_EQ(PositionOf(&IQKRunner::Logout), 6);
  EXPECT_EQ(PositionOf(&IQKRunner::UpdateRepository), 7);
  EXPECT_EQ(PositionOf(&IQKRunner::Reserved8), 8);
  EXPECT_EQ(PositionOf(&IQKRunner::SetLogLevel), 9);
  EXPECT_EQ(PositionOf(&IQKRunner::Reserved10), 10);
  EXPECT_EQ(PositionOf(&IQKRunner::GetRepositoryInfo), 11);
}

TEST(InterfaceSlots, UtilityServer) {
  EXPECT_EQ(PositionOf(&ICVSLib::Reserved1), 1);
  EXPECT_EQ(PositionOf(&ICVSLib::GetApplication), 3);
  EXPECT_EQ(PositionOf(&ICVSLib::Reserved11), 11);
  EXPECT_EQ(PositionOf(&ICVSLib::Prepare), 12);
}

TEST(InterfaceSlots, UtilityServerApplication) {
  EXPECT_EQ(PositionOf(&ICorvidApplication::Reserved1), 1);
  EXPECT_EQ(PositionOf(&ICorvidApplication::SetupFileName), 7);
  EXPECT_EQ(PositionOf(&ICorvidApplication::CurrentVersion), 14);
  EXPECT_EQ(PositionOf(&ICorvidApplication::LatestVersion), 34);
  EXPECT_EQ(PositionOf(&ICorvidApplication::Install), 37);
  EXPECT_EQ(PositionOf(&ICorvidApplication::StartDownload), 47);
  EXPECT_EQ(PositionOf(&ICorvidApplication::GetDownloadStatus), 48);
  EXPECT_EQ(PositionOf(&ICorvidApplication::CancelDownload), 49);
  EXPECT_EQ(PositionOf(&ICorvidApplication::FinishDownload), 55);
}

}  // namespace
}  // namespace z5::interfaces
