#pragma once

#include <string>

#include "platform/exception.h"

namespace z5 {

Z5_DECLARE_EXCEPTION(EPasswordProtectionError, platform::Exception);

// Stored passwords are sealed with AES-256-GCM under a random key of the practice's own: a file in
// the practice folder (beside its client file) that the client makes on first use, readable by its
// owner and the practice folder's group (the users who run the client for that practice) and
// nobody else. A sealed value carries the prefix below, so that a plain value (an older file, a hand
// edit) is told apart and still read as it stands.
//
// Keys of earlier versions lay in the Windows folder (kMachineKeyFileName); a value sealed under
// such a key still opens when that file can be read, and is never sealed under it again.
inline constexpr const char* kProtectedPasswordPrefix = "z5sealed:1:";
inline constexpr const char* kPracticeKeyFileName = "Z5PracticeKey.bin";
inline constexpr const char* kMachineKeyFileName = "Z5MachineKey.bin";

bool IsProtectedPassword(const std::string& stored);

// The key file of the practice whose client file is `clientFile`.
std::string PracticeKeyFileOf(const std::string& clientFile);

// Throws EPasswordProtectionError when the key cannot be made or read, or lies open to every user.
std::string ProtectPassword(const std::string& plain, const std::string& keyFile);

// A plain value comes back as it is; a sealed one is opened. Throws EPasswordProtectionError when a
// sealed value does not open (another practice's key, a damaged value, a value that could not be
// sealed when it was stored: UnsealablePassword).
std::string UnprotectPassword(const std::string& stored, const std::string& keyFile);

// What stands where a password had to be stored but could not be sealed: it holds no password and
// opens to nothing but the error that says so.
std::string UnsealablePassword();

}  // namespace z5
