#pragma once

#include <string>

#include "platform/exception.h"

namespace z5 {

Z5_DECLARE_EXCEPTION(EPasswordProtectionError, platform::Exception);

// Stored passwords are sealed with AES-256-GCM under a random machine key kept in a file of the
// Windows folder that only its owner may read (made on first use). A sealed value carries the
// prefix below, so that a plain value (an older file, a Config command, a hand edit) is told apart
// and still read as it stands.
inline constexpr const char* kProtectedPasswordPrefix = "z5sealed:1:";
inline constexpr const char* kMachineKeyFileName = "Z5MachineKey.bin";

bool IsProtectedPassword(const std::string& stored);

// Throws EPasswordProtectionError when the machine key cannot be made or read.
std::string ProtectPassword(const std::string& plain);

// A plain value comes back as it is; a sealed one is opened. Throws EPasswordProtectionError when a
// sealed value does not open (another machine's key, a damaged value).
std::string UnprotectPassword(const std::string& stored);

}  // namespace z5
