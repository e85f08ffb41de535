#include "client/settings/password_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/windows_folder.h"

namespace z5 {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a sealed value to its use: a value sealed for something else does not open here.
constexpr std::string_view kAssociatedData = "Z5DataClient service password";

using Key = std::array<unsigned char, kKeySize>;

[[noreturn]] void Fail(const std::string& what) { throw EPasswordProtectionError(what); }

// Reads the key at `path`; false when there is none. A key that every user may read or change
// protects nothing, so it is refused.
bool ReadKey(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    Fail("Unable to read the practice key " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  const bool safe = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0007) == 0;
  const ssize_t n = safe ? ::read(fd, key.data(), key.size()) : -1;
  ::close(fd);
  if (!safe) Fail("The practice key " + path + " is open to every user; it is not used");
  if (n != static_cast<ssize_t>(key.size())) Fail("The practice key " + path + " is damaged");
  return true;
}

// Reads the practice key, making it first when there is none: readable by the owner and the
// folder's group. A new key is written to a private temporary file and linked into place, so
// concurrent first uses agree on one key.
Key PracticeKey(const std::string& path) {
  Key key{};
  if (ReadKey(path, key)) return key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) Fail("No random practice key");
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail("Unable to write to " + path + ": " + std::strerror(errno));
  // The practice folder's group, also where the folder does not pass it on (set-group-ID); a user
  // outside that group keeps their own.
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (struct stat info {}; ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  }
  ::fchmod(fd, 0640);
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (!linked && !(written && linkError == EEXIST)) {
    Fail("Unable to write to " + path + ": " + std::strerror(linkError));
  }
  if (!ReadKey(path, key)) Fail("The practice key " + path + " vanished");
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes.assign(text.size() / 4 * 3 + 1, 0);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  if (text.back() == '=') --size;  // EVP_DecodeBlock counts padding as data
  if (text[text.size() - 2] == '=') --size;
  bytes.resize(size);
  return true;
}

// Opens a sealed value (nonce, body, tag) with `key`; false when it does not open.
bool Open(const std::vector<unsigned char>& sealed, const Key& key, std::string& plain) {
  const size_t bodySize = sealed.size() - kNonceSize - kTagSize;
  const unsigned char* nonce = sealed.data();
  const unsigned char* body = nonce + kNonceSize;
  std::array<unsigned char, kTagSize> tag{};
  std::copy(body + bodySize, body + bodySize + kTagSize, tag.begin());
  plain.assign(bodySize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                           reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                           static_cast<int>(kAssociatedData.size())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(bodySize)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
}

}  // namespace

bool IsProtectedPassword(const std::string& stored) {
  return stored.rfind(kProtectedPasswordPrefix, 0) == 0;
}

std::string PracticeKeyFileOf(const std::string& clientFile) {
  return clientFile.substr(0, clientFile.find_last_of('/') + 1) + kPracticeKeyFileName;
}

std::string UnsealablePassword() { return kProtectedPasswordPrefix; }

std::string ProtectPassword(const std::string& plain, const std::string& keyFile) {
  const Key key = PracticeKey(keyFile);
  std::vector<unsigned char> sealed(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = sealed.data();
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plain.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) Fail("No random nonce");
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) Fail("Unable to seal the password");
  return kProtectedPasswordPrefix + Base64Encode(sealed);
}

std::string UnprotectPassword(const std::string& stored, const std::string& keyFile) {
  if (!IsProtectedPassword(stored)) return stored;
  if (stored == UnsealablePassword()) {
    Fail("The password could not be sealed when it came, so it was not kept");
  }
  std::vector<unsigned char> sealed;
  if (!Base64Decode(stored.substr(std::strlen(kProtectedPasswordPrefix)), sealed) ||
      sealed.size() < kNonceSize + kTagSize) {
    Fail("The stored password is damaged");
  }
  std::string plain;
  if (Open(sealed, PracticeKey(keyFile), plain)) return plain;
  // Sealed by an earlier version under the key of the Windows folder.
  Key legacy{};
  bool haveLegacy = false;
  try {
    haveLegacy = ReadKey(platform::WindowsFolder() + kMachineKeyFileName, legacy);
  } catch (const EPasswordProtectionError&) {
  }
  if (haveLegacy && Open(sealed, legacy, plain)) return plain;
  Fail("The stored password does not open with this practice's key");
}

}  // namespace z5
