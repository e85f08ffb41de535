#pragma once
// Where a deployment keeps the values that are the same for every practice: "Z5Deploy.INI" in the
// Windows folder, section "Deployment". The data client reads all of it (client/service/
// deployment_settings.h); the utility server reads only what concerns its downloads.

#include <string>

namespace z5::platform {

inline constexpr const char* kDeploymentFileName = "Z5Deploy.INI";
inline constexpr const char* kDeploymentSection = "Deployment";

// The deployment file's full name.
std::string DeploymentFileName();

}  // namespace z5::platform
