#pragma once
// Certificates made at run time with OpenSSL, for a reference data service on loopback (`./z5 run`,
// tests): a certificate authority of the run's own and server certificates that it signs or that
// sign themselves, written as PEM files into a folder of the caller's. Keys are fresh EC P-256 keys
// and never leave that folder.
//
//   TLocalCertificateAuthority ca(folder / "ca");
//   auto good = ca.Issue("good", {"IP:127.0.0.1"});
//   auto expired = ca.Issue("expired", {"IP:127.0.0.1"}, -2 * kDay, -kDay);

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace z5::dataservice {

struct CertificateFiles {
  std::string Certificate;  // PEM certificate
  std::string Key;          // PEM private key, unencrypted
};

namespace certificates_detail {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

inline Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

inline void AddExtension(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "X509V3_EXT_conf_nid");
  Check(X509_add_ext(x, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, valid between the two offsets (seconds from now),
// signed by `issuer` with `issuerKey`, or by itself when `issuer` is null.
inline Certificate Sign(EVP_PKEY* key, const std::string& commonName, bool authority,
                        const std::vector<std::string>& hosts, long validFrom, long validTo,
                        X509* issuer, EVP_PKEY* issuerKey) {
  static long serial = 1;
  Certificate x(X509_new());
  Check(x != nullptr, "X509_new");
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), validFrom);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), validTo);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  if (authority) {
    AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(x.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(x.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(x.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!hosts.empty()) {
    std::string names;
    for (const std::string& host : hosts) names += (names.empty() ? "" : ",") + host;
    AddExtension(x.get(), signer, NID_subject_alt_name, names);
  }
  Check(X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return x;
}

inline void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr, "fopen");
  const bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr,
                                                     nullptr) == 1;
  Check(std::fclose(file) == 0 && ok, "writing a PEM file");
}

inline CertificateFiles Write(const std::string& folder, const std::string& name, X509* certificate,
                              EVP_PKEY* key) {
  std::filesystem::create_directories(folder);
  CertificateFiles files{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  WritePem(files.Certificate, certificate, nullptr);
  WritePem(files.Key, nullptr, key);
  std::filesystem::permissions(files.Key, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
  return files;
}

}  // namespace certificates_detail

inline constexpr long kDay = 86400;

// A certificate authority of the caller's own: its certificate is `folder`/ca.crt.
class TLocalCertificateAuthority {
 public:
  explicit TLocalCertificateAuthority(std::string folder, const std::string& name = "Z5 Local CA")
      : folder_(std::move(folder)), key_(certificates_detail::NewKey()) {
    certificate_ = certificates_detail::Sign(key_.get(), name, true, {}, -kDay, 30 * kDay,
                                             nullptr, nullptr);
    files_ = certificates_detail::Write(folder_, "ca", certificate_.get(), key_.get());
  }

  const std::string& CertificateFile() const { return files_.Certificate; }

  // A folder holding the CA certificate under its subject hash, as OpenSSL looks for it in a
  // folder of trusted certificates (what `openssl rehash` makes).
  std::string HashedFolder() const {
    const std::string folder = folder_ + "/hashed";
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate_.get()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(files_.Certificate, folder + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    return folder;
  }

  // A server certificate for `hosts` (subject alternative names such as "IP:127.0.0.1" or
  // "DNS:localhost"), valid between the two offsets in seconds from now.
  CertificateFiles Issue(const std::string& name, const std::vector<std::string>& hosts,
                         long validFrom = -3600, long validTo = kDay) const {
    auto key = certificates_detail::NewKey();
    auto certificate = certificates_detail::Sign(key.get(), name, false, hosts, validFrom,
                                                 validTo, certificate_.get(), key_.get());
    return certificates_detail::Write(folder_, name, certificate.get(), key.get());
  }

  // A server certificate that signs itself, written into `folder`.
  static CertificateFiles SelfSigned(const std::string& folder, const std::string& name,
                                     const std::vector<std::string>& hosts) {
    auto key = certificates_detail::NewKey();
    auto certificate =
        certificates_detail::Sign(key.get(), name, false, hosts, -3600, kDay, nullptr, nullptr);
    return certificates_detail::Write(folder, name, certificate.get(), key.get());
  }

 private:
  std::string folder_;
  certificates_detail::Key key_;
  certificates_detail::Certificate certificate_;
  CertificateFiles files_;
};

}  // namespace z5::dataservice
