#pragma once

#include <string>

#include "platform/registry_file.h"

namespace z5 {

// The data client's entries in the registry file: the class Z5DataClientAuto served by
// `commandLine` on the session bus, its program identifier, the type library "Z5DataClient" and the
// interface IZ5DataClientAuto with their help strings. Unregistering removes exactly these.
void RegisterDataClient(platform::TRegistryFile& registry, const std::string& commandLine);
void UnregisterDataClient(platform::TRegistryFile& registry);

}  // namespace z5
