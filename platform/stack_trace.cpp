#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/signal_safe_text.h"

namespace z5::platform {
namespace {

constexpr int kMaxFrames = 128;

}  // namespace

std::string DemangleName(const char* mangled) {
  if (mangled == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

std::string CurrentStackTrace(int skip) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::string out;
  for (int i = 1 + (skip > 0 ? skip : 0), number = 0; i < count; ++i, ++number) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    SignalSafeText head;
    head.Append("  #").AppendDecimal(static_cast<unsigned>(number)).Append("  ").AppendHex(address).Append("  ");
    out += head.view();
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0) {
      out += "??\n";
      continue;
    }
    const std::string module = info.dli_fname != nullptr ? info.dli_fname : "??";
    SignalSafeText offset;
    if (info.dli_sname != nullptr) {
      offset.Append(" + ").AppendHex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
      out += DemangleName(info.dli_sname) + std::string(offset.view()) + " (" + module + ")\n";
    } else {
      offset.Append(" + ").AppendHex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      out += "?? (" + module + std::string(offset.view()) + ")\n";
    }
  }
  return out;
}

}  // namespace z5::platform
