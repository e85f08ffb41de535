/*
 * Writes and removes the data client's registry entries: the shared local-server registration for
 * one class record, plus values set directly under the type library's key and the interface's key.
 */
#include "client/shell/data_client_registration.h"

#include "dbus/local_server_registration.h"
#include "dbus/z5_data_client_ids.h"

namespace z5 {
namespace {

// Registering and unregistering both build their record here, so both name the same class, program
// identifier, bus name and object path.
localserver::TLocalServerClass DataClientClass() {
  return {CLASS_Z5DataClientAuto, kZ5DataClientProgId, "Z5DataClientAuto Object", kZ5DataClientBusName,
          kZ5DataClientObjectPath};
}

}  // namespace

void RegisterDataClient(platform::TRegistryFile& registry, const std::string& commandLine) {
  using platform::RegistryPath;
  // Fetched once so that the local-server entries and the TypeLib key below use the same version.
  const auto typeLib = Z5DataClientTypeLib();
  localserver::RegisterLocalServer(registry, DataClientClass(), typeLib, commandLine);
  // What a type library resource would say of itself, kept beside its registration.
  const std::string lib =
      RegistryPath({"HKEY_CLASSES_ROOT", "TypeLib", kZ5DataClientLibId.ToString(), typeLib.version});
  registry.WriteString(lib, "Name", "Z5DataClient");
  registry.WriteString(lib, "LCID", "409");
  const std::string itf = RegistryPath({"HKEY_CLASSES_ROOT", "Interface", IID_IZ5DataClientAuto.ToString()});
  registry.WriteString(itf, "HelpString", "Dispatch interface for Z5DataClientAuto Object");
  registry.WriteString(itf, "Flags", "dual oleautomation");
  registry.WriteString(itf, "DBusInterface", kZ5DataClientInterface);
}

void UnregisterDataClient(platform::TRegistryFile& registry) {
  localserver::UnregisterLocalServer(registry, DataClientClass(), Z5DataClientTypeLib());
}

}  // namespace z5
