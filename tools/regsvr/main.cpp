// z5-regsvr: registers in-process components in the registry file, as regsvr32 does: loads each
// library and calls its DllRegisterServer (with -u, DllUnregisterServer). The registry file is the
// one of the Windows folder ($windir, else /etc/corvidsoft/).
//   z5-regsvr /opt/corvidsoft/z5/lib/libCvUtilityServer.so
//   z5-regsvr -u /opt/corvidsoft/z5/lib/libCvUtilityServer.so
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/inproc_component.h"
#include "platform/registry_file.h"

int main(int argc, char** argv) {
  CLI::App app{"Registers in-process components in the registry file (or removes their registration)",
               "z5-regsvr"};
  bool unregister = false;
  std::vector<std::string> libraries;
  app.add_flag("-u,--unregister", unregister, "Remove the libraries' registration instead");
  app.add_option("library", libraries, "Shared libraries, each a self-registering component")->required();
  CLI11_PARSE(app, argc, argv);

  const std::string registry = z5::platform::TRegistryFile().FileName();
  int status = 0;
  // Every library is tried: one that fails does not keep the others from being (un)registered.
  for (const auto& name : libraries) {
    // A bare name would be looked for on the loader's search path rather than where it was named.
    const std::string library = std::filesystem::absolute(name).lexically_normal().string();
    try {
      if (unregister) {
        z5::platform::UnregisterServerLibrary(library);
        std::cout << "Unregistered " << library << " from " << registry << "\n";
      } else {
        z5::platform::RegisterServerLibrary(library);
        std::cout << "Registered " << library << " in " << registry << "\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "z5-regsvr: " << library << ": " << z5::platform::DescribeException(e) << "\n";
      status = 1;
    }
  }
  return status;
}
