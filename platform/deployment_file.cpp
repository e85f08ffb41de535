/*
 * Joins the Windows folder and the fixed deployment file name.
 */
#include "platform/deployment_file.h"

#include "platform/windows_folder.h"

namespace z5::platform {

std::string DeploymentFileName() { return WindowsFolder() + kDeploymentFileName; }

}  // namespace z5::platform
