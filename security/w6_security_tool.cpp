// W6Security: the file security library for programs and scripts on this platform.
//
//   W6Security encrypt PLAIN CIPHER PUBLICKEY
//   W6Security decrypt CIPHER PLAIN PRIVATEKEY
//   W6Security keygen BASENAME            writes BASENAME.pub and BASENAME.prv
//   W6Security register LIBRARY           self-registration of a W6SecurityLib library
//   W6Security unregister LIBRARY
//
// encrypt and decrypt go through the registered component when there is one, else through the
// library's code linked into this tool. The exit code is 0 when the output file was written, 1
// otherwise; the library's log lines (the failure among them) go to standard error.

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "platform/exception.h"
#include "platform/inproc_component.h"
#include "security/rsa_key_file.h"
#include "security/w6_security.h"
#include "security/w6_security_lib.h"

namespace {

using z5::platform::TComPtr;

// What identifies one version of a file: a replaced or rewritten file differs.
struct FileStamp {
  dev_t device;
  ino_t inode;
  struct timespec modified;
  off_t size;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

std::optional<FileStamp> Stamp(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
}

// The object to call: the registered component, or the library's own class in this program.
TComPtr<w6::IW6Security> SecurityObject() {
  if (!z5::platform::InprocServerPath(w6::CLASS_W6Security).empty()) {
    try {
      return z5::platform::CreateComObject<w6::IW6Security>(w6::CLASS_W6Security);
    } catch (const std::exception& e) {
      std::cerr << "W6Security: the registered component cannot be used (" << e.what()
                << "); using the built-in library\n";
    }
  }
  TComPtr<w6::IW6Security> object;
  z5::platform::OleCheck(
      z5::platform::CreateComInstance<w6::TW6Security>()->QueryInterface(w6::IW6Security::IID, object.Put()));
  return object;
}

int Transform(bool encrypt, const std::string& input, const std::string& output, const std::string& key) {
  // The library's log lines go to standard error as well.
  ::setenv("W6_LOG_STDERR", "1", 0);
  const auto before = Stamp(output);
  const TComPtr<w6::IW6Security> object = SecurityObject();
  const auto hr = encrypt ? object->Encrypt(input.c_str(), output.c_str(), key.c_str())
                          : object->Decrypt(input.c_str(), output.c_str(), key.c_str());
  z5::platform::OleCheck(hr, object.Get());
  const auto after = Stamp(output);
  if (after && !(before && *before == *after)) return 0;
  std::cerr << "W6Security: " << output << " was not written\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Encrypts files for the holder of an RSA private key and decrypts them again", "W6Security"};
  app.require_subcommand(1);
  std::string first, second, third;

  auto* encrypt = app.add_subcommand("encrypt", "Encrypt PLAIN into the wrapper CIPHER for PUBLICKEY");
  encrypt->add_option("plain", first, "File to encrypt")->required();
  encrypt->add_option("cipher", second, "Wrapper file to write")->required();
  encrypt->add_option("publickey", third, "Public key file")->required();

  auto* decrypt = app.add_subcommand("decrypt", "Decrypt the wrapper CIPHER into PLAIN with PRIVATEKEY");
  decrypt->add_option("cipher", first, "Wrapper file to read")->required();
  decrypt->add_option("plain", second, "File to write")->required();
  decrypt->add_option("privatekey", third, "Private key file")->required();

  auto* keygen = app.add_subcommand("keygen", "Write a new 1024-bit key pair as BASENAME.pub and BASENAME.prv");
  keygen->add_option("basename", first, "Key file name without extension")->required();

  auto* reg = app.add_subcommand("register", "Register a W6SecurityLib library in the registry file");
  reg->add_option("library", first, "The shared library")->required();
  auto* unreg = app.add_subcommand("unregister", "Remove a W6SecurityLib library's registration");
  unreg->add_option("library", first, "The shared library")->required();

  CLI11_PARSE(app, argc, argv);

  try {
    if (encrypt->parsed()) return Transform(true, first, second, third);
    if (decrypt->parsed()) return Transform(false, first, second, third);
    if (keygen->parsed()) {
      w6::GenerateKeyFiles(first + ".pub", first + ".prv");
      return 0;
    }
    if (reg->parsed()) z5::platform::RegisterServerLibrary(first);
    if (unreg->parsed()) z5::platform::UnregisterServerLibrary(first);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "W6Security: " << z5::platform::DescribeException(e) << "\n";
    return 1;
  }
}
