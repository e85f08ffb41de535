/*
 * Writes, removes and reads a local server class in a registry file, using the CLSID layout under
 * HKEY_CLASSES_ROOT. The class key's default value is the description. Its LocalServer32 key holds
 * the command line, with the D-Bus bus name and object path to reach the server. ProgID and type
 * library keys are written only when those are given, and FindLocalServer reads back what
 * RegisterLocalServer wrote.
 */
#include "client/shell/local_server/local_server_registration.h"

#include "platform/inproc_registration.h"

namespace z5::localserver {
namespace {

constexpr char kClassesRoot[] = "HKEY_CLASSES_ROOT";
constexpr char kLocalServer[] = "LocalServer32";

std::string ClassKey(const platform::TGUID& clsid) {
  return platform::RegistryPath({kClassesRoot, "CLSID", clsid.ToString()});
}

// The program file of a command line: its first argument.
std::string ProgramOf(const std::string& commandLine) {
  // Example: "\"/opt/app/client\" -x" gives /opt/app/client, and "client -Embedding" gives client.
  // With no closing quote, everything after the opening quote is returned.
  if (!commandLine.empty() && commandLine.front() == '"') {
    const auto end = commandLine.find('"', 1);
    return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return commandLine.substr(0, commandLine.find(' '));
}

}  // namespace

void RegisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                         const platform::TTypeLibInfo& typeLib, const std::string& commandLine) {
  using platform::RegistryPath;
  const std::string key = ClassKey(info.clsid);
  const std::string server = RegistryPath({key, kLocalServer});
  registry.WriteString(key, "", info.description);
  registry.WriteString(server, "", commandLine);
  registry.WriteString(server, "BusName", info.busName);
  registry.WriteString(server, "ObjectPath", info.objectPath);
  // An empty ProgID writes neither the class's ProgID key nor the ProgID's own key with its Clsid
  // link back.
  if (!info.progId.empty()) {
    registry.WriteString(RegistryPath({key, "ProgID"}), "", info.progId);
    registry.WriteString(RegistryPath({kClassesRoot, info.progId}), "", info.description);
    registry.WriteString(RegistryPath({kClassesRoot, info.progId, "Clsid"}), "", info.clsid.ToString());
  }
  if (!typeLib.libId.IsNull()) {
    registry.WriteString(RegistryPath({key, "TypeLib"}), "", typeLib.libId.ToString());
    registry.WriteString(RegistryPath({key, "Version"}), "", typeLib.version);
    // The type library is registered against the program file, not the whole command line.
    platform::RegisterTypeLib(registry, typeLib, ProgramOf(commandLine));
  }
}

void UnregisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                           const platform::TTypeLibInfo& typeLib) {
  registry.DeleteKey(ClassKey(info.clsid));
  if (!info.progId.empty()) registry.DeleteKey(platform::RegistryPath({kClassesRoot, info.progId}));
  // Mirrors registration: the type library is removed only when it has a non-null id.
  if (!typeLib.libId.IsNull()) platform::UnregisterTypeLib(registry, typeLib);
}

std::optional<TLocalServerEntry> FindLocalServer(const platform::TRegistryFile& registry,
                                                 const platform::TGUID& clsid) {
  const std::string server = platform::RegistryPath({ClassKey(clsid), kLocalServer});
  TLocalServerEntry entry{registry.ReadString(server, ""), registry.ReadString(server, "BusName"),
                          registry.ReadString(server, "ObjectPath", "/")};
  // An entry without a command line or bus name counts as not registered, whatever its object
  // path.
  if (entry.commandLine.empty() || entry.busName.empty()) return std::nullopt;
  return entry;
}

}  // namespace z5::localserver
