#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/signal_safe_text.h"

namespace z5::platform {
namespace {

constexpr int kMaxFrames = 128;

// elfutils' libdw, opened when a trace is first wanted rather than linked: a server's install stays
// without it (the package recommends it), and its crash logs then name frames from the dynamic
// symbols alone. Loaded once, never unloaded.
struct Libdw {
  decltype(&dwfl_begin) begin = nullptr;
  decltype(&dwfl_end) end = nullptr;
  decltype(&dwfl_linux_proc_find_elf) procFindElf = nullptr;
  decltype(&dwfl_linux_proc_report) procReport = nullptr;
  decltype(&dwfl_report_end) reportEnd = nullptr;
  decltype(&dwfl_addrmodule) addrModule = nullptr;
  decltype(&dwfl_module_info) moduleInfo = nullptr;
  decltype(&dwfl_module_addrinfo) moduleAddrInfo = nullptr;
  decltype(&dwfl_module_build_id) moduleBuildId = nullptr;
  decltype(&dwfl_module_addrdie) moduleAddrDie = nullptr;
  decltype(&dwfl_module_getsrc) moduleGetSrc = nullptr;
  decltype(&dwfl_lineinfo) lineInfo = nullptr;
  decltype(&dwarf_haspc) hasPc = nullptr;

  // The library's functions, or nullptr when it is not installed or lacks one of them.
  static const Libdw* Get() {
    static const Libdw* const loaded = Load();
    return loaded;
  }

 private:
  static const Libdw* Load() {
    void* library = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Libdw dw;
    bool complete = true;
    const auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      complete = complete && function != nullptr;
    };
    bind(dw.begin, "dwfl_begin");
    bind(dw.end, "dwfl_end");
    bind(dw.procFindElf, "dwfl_linux_proc_find_elf");
    bind(dw.procReport, "dwfl_linux_proc_report");
    bind(dw.reportEnd, "dwfl_report_end");
    bind(dw.addrModule, "dwfl_addrmodule");
    bind(dw.moduleInfo, "dwfl_module_info");
    bind(dw.moduleAddrInfo, "dwfl_module_addrinfo");
    bind(dw.moduleBuildId, "dwfl_module_build_id");
    bind(dw.moduleAddrDie, "dwfl_module_addrdie");
    bind(dw.moduleGetSrc, "dwfl_module_getsrc");
    bind(dw.lineInfo, "dwfl_lineinfo");
    bind(dw.hasPc, "dwarf_haspc");
    return complete ? &dw : nullptr;
  }
};

// A module's separate debug file is looked for in one place only: where Debian's debug packages
// put it, named by the module's build id (/usr/lib/debug/.build-id/ab/cdef....debug). No search of
// the file system, never a download from a debug-info server while a program reports a crash. A
// module's own symbol table and line table count as before; a stripped module without its debug
// file is named from its dynamic symbols.
int InstalledDebugInfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                       char** debugFileName) {
  const unsigned char* id = nullptr;
  GElf_Addr idAddress = 0;
  const int length = Libdw::Get()->moduleBuildId(module, &id, &idAddress);
  if (length < 2) return -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = "/usr/lib/debug/.build-id/";
  for (int i = 0; i < length; ++i) {
    if (i == 1) path += '/';
    path += kHex[id[i] >> 4];
    path += kHex[id[i] & 0xF];
  }
  path += ".debug";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) *debugFileName = strdup(path.c_str());
  return fd;
}

// Names the frames of this process from the modules' full symbol and line tables (static functions
// and split-off cold parts included), or from the dynamic symbols alone when those cannot be read.
// "<file>:<line>" of the code at `address`; empty when no compilation unit of the module covers
// it: a line table's nearest row would otherwise name code without line information (start-up
// files) after the last numbered function.
std::string SourceLine(const Libdw& dw, Dwfl_Module* module, Dwarf_Addr address) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dw.moduleAddrDie(module, address, &bias);
  if (unit == nullptr || dw.hasPc(unit, address - bias) <= 0) return {};
  Dwfl_Line* source = dw.moduleGetSrc(module, address);
  int line = 0;
  const char* file = source != nullptr ? dw.lineInfo(source, nullptr, &line, nullptr, nullptr, nullptr) : nullptr;
  if (file == nullptr) return {};
  return std::string(file) + ":" + std::to_string(line);
}

class Symbolizer {
 public:
  Symbolizer() : dw_(Libdw::Get()) {
    if (dw_ == nullptr) return;
    static const Dwfl_Callbacks callbacks = {dw_->procFindElf, InstalledDebugInfo, nullptr, nullptr};
    dwfl_.reset(dw_->begin(&callbacks));
    if (dwfl_ && (dw_->procReport(dwfl_.get(), getpid()) != 0 || dw_->reportEnd(dwfl_.get(), nullptr, nullptr) != 0)) {
      dwfl_.reset();
    }
  }

  // "<function> + 0x<offset>[ at <file>:<line>] (<module>)", or "?? (<module> + 0x<offset>)".
  // `returnAddress`: the address follows a call, so the call itself is looked up.
  std::string Describe(std::uintptr_t address, bool returnAddress) const {
    const std::uintptr_t lookup = returnAddress ? address - 1 : address;
    if (dwfl_) {
      if (Dwfl_Module* module = dw_->addrModule(dwfl_.get(), lookup)) {
        const char* moduleName = dw_->moduleInfo(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        GElf_Off offset = 0;
        GElf_Sym symbol{};
        const char* name = dw_->moduleAddrInfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        if (name != nullptr) {
          SignalSafeText plus;
          plus.Append(" + ").AppendHex(offset + (address - lookup));
          std::string text = DemangleName(name) + std::string(plus.view());
          if (const std::string source = SourceLine(*dw_, module, lookup); !source.empty()) {
            text += " at " + source;
          }
          return text + " (" + (moduleName != nullptr ? moduleName : "??") + ")";
        }
      }
    }
    return DescribeFromDynamicSymbols(address);
  }

 private:
  static std::string DescribeFromDynamicSymbols(std::uintptr_t address) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return "??";
    const std::string module = info.dli_fname != nullptr ? info.dli_fname : "??";
    SignalSafeText offset;
    if (info.dli_sname != nullptr) {
      offset.Append(" + ").AppendHex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
      return DemangleName(info.dli_sname) + std::string(offset.view()) + " (" + module + ")";
    }
    offset.Append(" + ").AppendHex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    return "?? (" + module + std::string(offset.view()) + ")";
  }

  struct End {
    void operator()(Dwfl* dwfl) const { Libdw::Get()->end(dwfl); }
  };
  const Libdw* dw_;
  std::unique_ptr<Dwfl, End> dwfl_;
};

}  // namespace

std::string DemangleName(const char* mangled) {
  if (mangled == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

std::string CurrentStackTrace(const void* from) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  int first = 1;
  for (int i = 1; from != nullptr && i < count; ++i) {
    if (frames[i] == from) {
      first = i;
      break;
    }
  }
  const Symbolizer symbolizer;
  std::string out;
  for (int i = first, number = 0; i < count; ++i, ++number) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    SignalSafeText head;
    head.Append("  #").AppendDecimal(static_cast<unsigned>(number)).Append("  ").AppendHex(address).Append("  ");
    out += head.view();
    out += symbolizer.Describe(address, true);
    out += "\n";
  }
  return out;
}

}  // namespace z5::platform
