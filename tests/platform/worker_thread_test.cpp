#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_dispatcher.h"
#include "platform/worker_thread.h"

namespace z5::platform {
namespace {

using namespace std::chrono_literals;

// What a test worker tells the test about itself; outlives the worker.
struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> sawTerminated{false};
};

// A worker whose body is given by the test. Like a real worker, it gets copies of its inputs and
// leaves its result for the end handler.
class TestWorker : public TWorkerThread {
 public:
  using Body = std::function<void(TestWorker&)>;

  TestWorker(std::shared_ptr<IMainThreadDispatcher> dispatcher, std::shared_ptr<Probe> probe, Body body)
      : TWorkerThread(std::move(dispatcher)), probe_(std::move(probe)), body_(std::move(body)) {}
  ~TestWorker() override { probe_->destroyed = true; }

  using TWorkerThread::Queue;
  using TWorkerThread::Synchronize;

  std::string Input;   // set before Start
  std::string Result;  // read by the end handler

 private:
  void Execute() override {
    probe_->started = true;
    if (Terminated()) {
      probe_->sawTerminated = true;
      return;
    }
    if (body_) body_(*this);
  }

  std::shared_ptr<Probe> probe_;
  Body body_;
};

class WorkerThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestWorker> MakeWorker(TestWorker::Body body = {}) {
    return std::make_unique<TestWorker>(dispatcher_, probe_, std::move(body));
  }
  bool PumpUntilFinished(const WorkerHandle& handle) {
    return dispatcher_->PumpUntil([&] { return handle.Finished(); }, 10s);
  }

  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

TEST_F(WorkerThreadTest, FullLifeCycle) {
  const auto mainId = std::this_thread::get_id();
  std::string input = "job 1";
  auto worker = MakeWorker([&](TestWorker& self) {
    EXPECT_NE(std::this_thread::get_id(), mainId);
    self.Result = "done " + self.Input;
  });
  worker->Input = input;
  input = "changed after start";  // the worker works on its own copy

  std::string seen;
  bool destroyedBeforeHandler = true;
  worker->SetOnTerminate([&](TWorkerThread& sender) {
    EXPECT_EQ(std::this_thread::get_id(), mainId);
    seen = static_cast<TestWorker&>(sender).Result;
    destroyedBeforeHandler = probe_->destroyed;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(probe_->started);  // created suspended

  WorkerHandle handle = TWorkerThread::Start(std::move(worker));
  // The end handler waits for the main thread; until it is pumped the worker stays alive.
  ASSERT_TRUE(dispatcher_->WaitForTask(10s));
  EXPECT_FALSE(probe_->destroyed);
  EXPECT_FALSE(handle.Finished());

  ASSERT_TRUE(PumpUntilFinished(handle));
  EXPECT_EQ(seen, "done job 1");
  EXPECT_FALSE(destroyedBeforeHandler);
  EXPECT_TRUE(probe_->destroyed);  // freed itself after the handler
}

TEST_F(WorkerThreadTest, TerminateBeforeStartSkipsTheBody) {
  bool bodyRan = false;
  bool handlerRan = false;
  auto worker = MakeWorker([&](TestWorker&) { bodyRan = true; });
  worker->SetOnTerminate([&](TWorkerThread& sender) { handlerRan = sender.Terminated(); });
  worker->Terminate();
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));
  ASSERT_TRUE(PumpUntilFinished(handle));
  EXPECT_TRUE(probe_->sawTerminated);
  EXPECT_FALSE(bodyRan);
  EXPECT_TRUE(handlerRan);
  EXPECT_TRUE(probe_->destroyed);
}

TEST_F(WorkerThreadTest, TerminateDuringTheRunStopsAPollingBody) {
  std::atomic<bool> running{false};
  int rounds = 0;
  auto worker = MakeWorker([&](TestWorker& self) {
    running = true;
    while (!self.Terminated()) {
      ++rounds;
      std::this_thread::sleep_for(1ms);
    }
    self.Result = "stopped";
  });
  std::string seen;
  worker->SetOnTerminate([&](TWorkerThread& sender) { seen = static_cast<TestWorker&>(sender).Result; });
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));
  ASSERT_TRUE(dispatcher_->PumpUntil([&] { return running.load(); }, 10s));
  EXPECT_FALSE(handle.Terminated());
  handle.Terminate();
  EXPECT_TRUE(handle.Terminated());
  ASSERT_TRUE(PumpUntilFinished(handle));
  EXPECT_EQ(seen, "stopped");
  EXPECT_GT(rounds, 0);
}

TEST_F(WorkerThreadTest, NothingIsDeliveredToAnOwnerThatIsGone) {
  struct Owner {
    OwnerToken token;
    int endHandlerCalls = 0;
    int syncCalls = 0;
    int queuedCalls = 0;
  };
  auto owner = std::make_unique<Owner>();
  Owner* const raw = owner.get();  // dangles once the owner is gone: a delivery would touch freed memory
  std::atomic<bool> ownerGone{false};
  bool syncAnswer = true;
  bool queueAnswer = false;
  auto worker = MakeWorker([&](TestWorker& self) {
    while (!ownerGone) std::this_thread::sleep_for(1ms);
    syncAnswer = self.Synchronize([raw] { ++raw->syncCalls; });
    queueAnswer = self.Queue([raw] { ++raw->queuedCalls; });
  });
  worker->SetOwner(owner->token);
  worker->SetOnTerminate([raw](TWorkerThread&) { ++raw->endHandlerCalls; });
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));

  owner.reset();  // on the main thread, as the job manager is destroyed
  ownerGone = true;
  ASSERT_TRUE(PumpUntilFinished(handle));  // the handlers would crash on the freed owner
  EXPECT_FALSE(syncAnswer);
  EXPECT_TRUE(queueAnswer);  // queued, then dropped when it came to run
  EXPECT_TRUE(probe_->destroyed);
  EXPECT_EQ(dispatcher_->Pending(), 0u);
}

TEST_F(WorkerThreadTest, SynchronizedAndQueuedCallsKeepTheirOrder) {
  OwnerToken owner;
  std::vector<std::string> mainLog;
  std::string afterSync;
  auto worker = MakeWorker([&](TestWorker& self) {
    self.Queue([&] { mainLog.push_back("queued 1"); });
    std::string answer;
    self.Synchronize([&] {
      mainLog.push_back("sync");
      answer = "from main";
    });
    afterSync = answer;  // the worker waited for the main thread
    self.Queue([&] { mainLog.push_back("queued 2"); });
  });
  worker->SetOwner(owner);
  worker->SetOnTerminate([&](TWorkerThread&) { mainLog.push_back("end"); });
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));

  ASSERT_TRUE(dispatcher_->PumpOne(10s));
  ASSERT_TRUE(dispatcher_->PumpOne(10s));
  EXPECT_EQ(mainLog, (std::vector<std::string>{"queued 1", "sync"}));
  ASSERT_TRUE(PumpUntilFinished(handle));
  EXPECT_EQ(mainLog, (std::vector<std::string>{"queued 1", "sync", "queued 2", "end"}));
  EXPECT_EQ(afterSync, "from main");
}

TEST_F(WorkerThreadTest, ShutdownReleasesAWorkerWaitingForTheMainThread) {
  bool syncAnswer = true;
  bool handlerRan = false;
  auto worker = MakeWorker([&](TestWorker& self) { syncAnswer = self.Synchronize([] {}); });
  worker->SetOnTerminate([&](TWorkerThread&) { handlerRan = true; });
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));
  ASSERT_TRUE(dispatcher_->WaitForTask(10s));  // the worker now waits in Synchronize

  EXPECT_THROW(handle.WaitFor(1ms), std::logic_error);  // would deadlock: refused
  dispatcher_->Shutdown();
  ASSERT_TRUE(handle.WaitFor(10s));
  EXPECT_FALSE(syncAnswer);
  EXPECT_FALSE(handlerRan);
  EXPECT_TRUE(probe_->destroyed);
}

TEST_F(WorkerThreadTest, FailuresOfBodyAndEndHandler) {
  auto worker = MakeWorker([](TestWorker&) { throw std::runtime_error("body failed"); });
  std::string fatal;
  worker->SetOnTerminate([&](TWorkerThread& sender) {
    fatal = sender.FatalError();
    throw std::runtime_error("handler failed");
  });
  WorkerHandle handle = TWorkerThread::Start(std::move(worker));
  ASSERT_TRUE(dispatcher_->WaitForTask(10s));
  // The handler's exception reaches the main loop; the worker still frees itself.
  EXPECT_THROW(dispatcher_->RunOne(), std::runtime_error);
  EXPECT_EQ(fatal, "Exception: body failed");
  dispatcher_->Shutdown();
  ASSERT_TRUE(handle.WaitFor(10s));
  EXPECT_TRUE(probe_->destroyed);
}

}  // namespace
}  // namespace z5::platform
