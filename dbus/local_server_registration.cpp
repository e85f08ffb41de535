/*
 * Writes, removes and reads the registry-file entries that let a class be created from a program
 * on the session bus. Registering writes the class keys, then the LocalServer32 key with the
 * command line as its default value, the bus name and the object path; FindLocalServer reads these
 * back for the client.
 */
#include "dbus/local_server_registration.h"

#include <limits.h>
#include <stdlib.h>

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
  // A quoted program runs to the next quote: "\"/opt/z5 bin/z5\" -x" gives "/opt/z5 bin/z5";
  // without a closing quote the rest is taken. Otherwise it runs to the first blank.
  if (!commandLine.empty() && commandLine.front() == '"') {
    const auto end = commandLine.find('"', 1);
    return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return commandLine.substr(0, commandLine.find(' '));
}

std::string Quoted(const std::string& word) {
  return word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
}

}  // namespace

void RegisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                         const platform::TTypeLibInfo& typeLib, const std::string& commandLine) {
  platform::RegisterClassKeys(registry, info.clsid, info.progId, info.description, typeLib);
  const std::string server = platform::RegistryPath({ClassKey(info.clsid), kLocalServer});
  registry.WriteString(server, "", commandLine);
  registry.WriteString(server, "BusName", info.busName);
  registry.WriteString(server, "ObjectPath", info.objectPath);
  // The type library is registered only when it has an identifier, and names the program file
  // alone, not its parameters.
  if (!typeLib.libId.IsNull()) platform::RegisterTypeLib(registry, typeLib, ProgramOf(commandLine));
}

void UnregisterLocalServer(platform::TRegistryFile& registry, const TLocalServerClass& info,
                           const platform::TTypeLibInfo& typeLib) {
  platform::UnregisterClassKeys(registry, info.clsid, info.progId);
  if (!typeLib.libId.IsNull()) platform::UnregisterTypeLib(registry, typeLib);
}

std::optional<TLocalServerEntry> FindLocalServer(const platform::TRegistryFile& registry,
                                                 const platform::TGUID& clsid) {
  const std::string server = platform::RegistryPath({ClassKey(clsid), kLocalServer});
  TLocalServerEntry entry{registry.ReadString(server, ""), registry.ReadString(server, "BusName"),
                          registry.ReadString(server, "ObjectPath", "/")};
  // Without a command line or a bus name the class counts as not registered.
  if (entry.commandLine.empty() || entry.busName.empty()) return std::nullopt;
  return entry;
}

std::string OwnCommandLine(const std::vector<std::string>& parameters) {
  char resolved[PATH_MAX];
  // realpath resolves the /proc/self/exe link to the executable's file; when that fails, the link
  // path itself is written.
  std::string line = Quoted(::realpath("/proc/self/exe", resolved) != nullptr ? resolved : "/proc/self/exe");
  for (const auto& parameter : parameters) line += " " + Quoted(parameter);
  return line;
}

}  // namespace z5::localserver
