/*
 * Carries out the automation object's encrypt and decrypt. Encrypt checks the source, reads the
 * settings and removes any old cipher file. It then takes either the streamed path or the path
 * through temporary files, and both wrap a fresh Triple DES session key with RSA. Decrypt opens
 * the wrapper and recovers the session key with the private key. It then hands the payload to
 * DecryptFromWrapper, which reserves a temporary archive name on the way. Temporary names go into
 * a TTemporaryFiles that deletes them when the call returns or unwinds.
 */
#include "security/w6_security_impl.h"

#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include "platform/exception.h"
#include "security/base64.h"
#include "security/binary_file.h"
#include "security/cvf_logging.h"
#include "security/security_errors.h"
#include "security/security_settings.h"
#include "security/wrapper_decryptor.h"
#include "security/wrapper_encryptor.h"
#include "security/xml_wrapper.h"
#include "security/zip_archive.h"

namespace w6 {
namespace {

// Temporary files of one call, removed when the call ends, whichever way.
class TTemporaryFiles {
 public:
  TTemporaryFiles() = default;
  TTemporaryFiles(const TTemporaryFiles&) = delete;
  TTemporaryFiles& operator=(const TTemporaryFiles&) = delete;
  // Files are removed in the reverse of their creation order, and a failed delete is ignored.
  ~TTemporaryFiles() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileQuietly(*it);
  }

  // A fresh name in `folder` made from `name`'s base name and `extension`.
  std::string Create(const std::string& folder, const std::string& name, const std::string& extension) {
    // The name is recorded before it is returned, so it is removed even if the caller fails
    // straight after.
    files_.push_back(CreateUniqueFile(folder, ExtractBaseName(name), extension));
    return files_.back();
  }

 private:
  std::vector<std::string> files_;
};

void Debug(const std::string& text) { LogMessage(text, lkDebug); }

void LogFailure(const std::exception& e) {
  LogFormat("[%s] %s", std::tuple{z5::platform::ClassNameOf(e), std::string(e.what())}, lkError);
}

}  // namespace

TTripleDES::Key NewSessionKey() {
  TTripleDES::Key key;
  // RAND_bytes answers 1 only on success. Any other answer is turned into an error rather than
  // leaving the key unfilled.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw ESessionKeyError("No random source");
  return key;
}

std::string EncryptRandomKey(const TTripleDES::Key& sessionKey, const TRSA& rsa) {
  // RSA encrypts the Base64 text of the key, not its 16 raw bytes.
  const std::string text = Base64Encode(sessionKey);
  return rsa.EncryptText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TTripleDES::Key DecryptRandomKey(const TRSA& rsa, const std::string& keyText) {
  const std::vector<uint8_t> text = rsa.DecryptText(keyText);
  const std::vector<uint8_t> bytes =
      Base64DecodeLenient(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  // Only the first 16 decoded bytes are used. Longer output is cut off, and shorter output raises.
  if (bytes.size() < TTripleDES::kKeySize) throw ESessionKeyError("Invalid session key");
  TTripleDES::Key key;
  std::copy_n(bytes.begin(), key.size(), key.begin());
  return key;
}

namespace {

// A fresh session key and its key text for the holder of `publicKey`'s private key.
struct TWrappedKey {
  TTripleDES::Key key{};
  std::string text;
};

TWrappedKey NewWrappedKey(const std::string& publicKey) {
  TRSA rsa;
  Debug("Read key file: " + publicKey);
  rsa.LoadPublicKey(publicKey);
  Debug("Generate random key");
  TWrappedKey wrapped;
  wrapped.key = NewSessionKey();
  Debug("Encrypt random key with public key");
  wrapped.text = EncryptRandomKey(wrapped.key, rsa);
  Debug("RSA random key " + wrapped.text);
  return wrapped;
}

// Files too large for a streamed archive (Zip64) go through temporary files, one layer at a time.
void EncryptByFiles(const std::string& plainFileName, const std::string& cipherFileName,
                    const std::string& publicKey, const TW6SecuritySettings& settings) {
  const std::string folder = ExtractFilePath(cipherFileName);
  TTemporaryFiles temporary;
  Debug("Create ZIP file");
  const std::string archive = temporary.Create(folder, cipherFileName, ".zip");
  // A failed zip is only logged as a warning. No exception is raised and no cipher file appears.
  if (!ZipFile(plainFileName, archive, settings.ArchivePassword)) {
    LogFormat("Zip file %s not created", std::tuple{archive}, lkWarning);
    return;
  }
  Debug(archive);

  const TWrappedKey key = NewWrappedKey(publicKey);
  // The session key and the archive are ready before any payload file is made.
  TTripleDES des(key.key);

  Debug("Encrypt zipped file");
  const std::string payload = temporary.Create(folder, cipherFileName, ".enc");
  des.EncryptFile(archive, payload);
  Debug(payload);

  Debug("XML encode encrypted file");
  // The wrapper records the RSA key text, the public key file's base name, the namespace host and
  // the name the payload would have beside the cipher file.
  WriteXMLWrapperFile(payload, cipherFileName, key.text, ExtractBaseName(publicKey), settings.NamespaceHost,
                      ExtractBaseName(cipherFileName) + ".enc");
  Debug(cipherFileName);
}

// The archive and the payload only stream through memory; the log names them as the files they
// would be.
void EncryptStreamed(const std::string& plainFileName, const std::string& cipherFileName,
                     const std::string& publicKey, const TW6SecuritySettings& settings) {
  // The stem is used only to log the names the streamed archive and payload would have had.
  const std::string stem = ExtractFilePath(cipherFileName) + ExtractBaseName(cipherFileName);
  Debug("Create ZIP file");
  Debug(stem + ".zip");

  const TWrappedKey key = NewWrappedKey(publicKey);
  TWrapperJob job;
  job.sessionKey = key.key;
  job.keyText = key.text;

  Debug("Encrypt zipped file");
  job.plainFile = plainFileName;
  job.wrapperFile = cipherFileName;
  job.password = settings.ArchivePassword;
  job.keyName = ExtractBaseName(publicKey);
  job.namespaceHost = settings.NamespaceHost;
  job.storedName = ExtractBaseName(cipherFileName) + ".enc";
  // Zipping, enciphering and wrapping happen in this one call, with no temporary files.
  EncryptIntoWrapper(job);
  Debug(stem + ".enc");
  Debug("XML encode encrypted file");
  Debug(cipherFileName);
}

}  // namespace

void TW6SecurityImpl::Encrypt(const std::string& plainFileName, const std::string& cipherFileName,
                              const std::string& publicKey) {
  InitLogging();
  TLogScope scope("Encrypt");
  try {
    if (!FileExists(plainFileName)) {
      LogFormat("Source file %s does not exist", std::tuple{plainFileName}, lkWarning);
      return;
    }
    const TW6SecuritySettings settings = TW6SecuritySettings::Read();
    // An older output is removed first, so a failure leaves no file, which is how callers detect
    // failure.
    DeleteFileQuietly(cipherFileName);
    // FitsOneStream checks the source size against kMaxStreamedFile to choose the path.
    if (FitsOneStream(plainFileName)) {
      EncryptStreamed(plainFileName, cipherFileName, publicKey, settings);
    } else {
      EncryptByFiles(plainFileName, cipherFileName, publicKey, settings);
    }
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

void TW6SecurityImpl::Decrypt(const std::string& cipherFileName, const std::string& plainFileName,
                              const std::string& privateKey) {
  InitLogging();
  TLogScope scope("Decrypt");
  try {
    if (!FileExists(cipherFileName)) {
      LogFormat("Source file %s does not exist", std::tuple{cipherFileName}, lkWarning);
      return;
    }
    const TW6SecuritySettings settings = TW6SecuritySettings::Read();
    // The temporary files are declared inside the try, so they are deleted before the catch logs
    // anything.
    TTemporaryFiles temporary;
    Debug(cipherFileName);
    Debug("Unpack XML file");
    TWrapperKey key;
    TXMLWrapperReader wrapper(cipherFileName, key);
    Debug("RSA random key " + key.text);
    // The payload streams from the wrapper; the log names it as the file it would be.
    const std::string payload =
        wrapper.PayloadName().empty() ? std::string() : ExtractFilePath(cipherFileName) + wrapper.PayloadName();
    // A wrapper without a payload name is logged as a missing source and ends the call quietly.
    if (payload.empty()) {
      LogFormat("Source file %s does not exist", std::tuple{payload}, lkWarning);
      return;
    }
    Debug(payload);

    TRSA rsa;
    Debug("Read key file: " + privateKey);
    rsa.LoadPrivateKey(privateKey);
    Debug("Decrypt random key with private key: " + privateKey);
    // The session key has to be recovered before any payload byte can be deciphered.
    const TTripleDES::Key sessionKey = DecryptRandomKey(rsa, key.text);
    // The archive name is reserved beside the payload. DecryptFromWrapper writes the archive there
    // and may read it back.
    const std::string archive = temporary.Create(ExtractFilePath(payload), payload, ".zip");
    Debug(archive);
    Debug("Unzip compressed file");
    DecryptFromWrapper(wrapper, sessionKey, archive, plainFileName, settings.ArchivePassword);
    Debug(plainFileName);
  } catch (const std::exception& e) {
    LogFailure(e);
  }
}

}  // namespace w6
