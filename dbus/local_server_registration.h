#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/guid.h"
#include "platform/registry_file.h"

namespace z5::localserver {

// A class served by a program on the session bus, as the registry file records it:
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                 @ = description
//     \LocalServer32                                @ = the program's command line,
//                                                   BusName, ObjectPath = where it serves the object
//     \ProgID                                       @ = progId
//     \TypeLib, \Version                            the program's type library
//   HKEY_CLASSES_ROOT\<progId>                      @ = description, \Clsid @ = {clsid}
// plus the type library and its interfaces (platform::RegisterTypeLib), naming the program.
struct TLocalServerClass {
  platform::TGUID clsid;
  std::string progId;
  std::string description;
  std::string busName;
  std::string objectPath;
};

// Where and how a registered class is served.
struct TLocalServerEntry {
  std::string commandLine;
  std::string busName;
  std::string objectPath;
};

void RegisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                         const platform::TTypeLibInfo& typeLib, const std::string& commandLine);
// Removes exactly the entries RegisterLocalServer writes.
void UnregisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                           const platform::TTypeLibInfo& typeLib);
// Empty when the class is not registered as a local server (or its entry lacks a bus name).
std::optional<TLocalServerEntry> FindLocalServer(const platform::TRegistryFile& registry,
                                                 const platform::TGUID& clsid);

// The command line that starts this very program with `parameters`: the full file name of its
// executable, then the parameters, each in double quotes when it holds a blank or a tab. Read by the
// registry file's command-line rules and by systemd's ExecStart alike.
std::string OwnCommandLine(const std::vector<std::string>& parameters = {});

}  // namespace z5::localserver
