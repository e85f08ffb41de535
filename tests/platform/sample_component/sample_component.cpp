/*
 * The sample component, built as its own shared library so tests load it through dlopen.
 * TSampleCounter runs each ISampleCounter call inside SafeCall, which turns a thrown exception
 * into the returned status and description. Setup registers the class and its type library with
 * the library's own TComModule, and the entry-point macro builds the library's exported functions
 * around it.
 */
#include "tests/platform/sample_component/sample_component.h"

#include <stdexcept>

#include "platform/com_object.h"

namespace z5::platform::sample {
namespace {

class TSampleCounter final : public TAutoObject<ISampleCounter> {
 public:
  HRESULT Add(int32_t amount, int32_t* total) override {
    // A null total throws E_POINTER with its text instead of writing through it. Otherwise the
    // per-object total grows: Add(2) then Add(3) leaves 5.
    return SafeCall([&] {
      if (total == nullptr) throw EOleSysError("No place for the total", E_POINTER);
      total_ += amount;
      *total = total_;
    });
  }
  HRESULT Fail(const char* message) override {
    // The runtime_error comes back to the caller as E_FAIL with message as its description.
    return SafeCall([&] { throw std::runtime_error(message); });
  }
  // This reports 0 or 1 from the module's CanUnload, not a real count. Called through a live
  // object it gives 1.
  HRESULT ModuleObjects(int32_t* count) override {
    *count = TComModule::Instance().CanUnload() ? 0 : 1;
    return S_OK;
  }

 private:
  int32_t total_ = 0;
};

void Setup(TComModule& module) {
  // The class is entered with its identifier, programmatic identifier, description, threading
  // model and the factory that creates each new instance.
  module.AddClass({CLASS_SampleCounter, kSampleProgID, "Sample counter", "Apartment",
                   &CreateComInstance<TSampleCounter>});
  module.SetTypeLib({LIBID_SampleLib, "1.0", "Sample Library", {{ISampleCounter::IID, "ISampleCounter"}}});
}

}  // namespace
}  // namespace z5::platform::sample

Z5_INPROC_SERVER_ENTRY_POINTS(z5::platform::sample::Setup)
