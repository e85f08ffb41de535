#pragma once

#include <string>

namespace z5::dataservice {

// Account passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes: "pbkdf2-sha256$N$salt$hash"
// with salt and hash in hexadecimal.
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& password, const std::string& stored);

// A new random identifier in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string NewGuidText();

}  // namespace z5::dataservice
