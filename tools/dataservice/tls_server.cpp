/*
 * Builds a cpp-httplib TLS server whose OpenSSL context is set up by a callback during
 * construction. The callback loads the certificate chain and key and records a message in failure
 * when a step fails. Returning false leaves the server invalid, which NewTlsServer turns into an
 * exception.
 */
#include "tools/dataservice/tls_server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <stdexcept>

namespace z5::dataservice {
namespace {

// The first error on this thread's OpenSSL queue, the one that names the cause (those after it
// only say which layer passed it on); empties the queue.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  if (ERR_SYSTEM_ERROR(code)) return std::strerror(ERR_GET_REASON(code));
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "OpenSSL error " + std::to_string(code);
}

}  // namespace

std::unique_ptr<httplib::Server> NewTlsServer(const std::string& certificateFile,
                                              const std::string& keyFile) {
  std::string failure;
  // Clears errors left on this thread's queue by earlier calls, so that OpenSslReason reports one
  // from this setup.
  ERR_clear_error();
  auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(&context, certificateFile.c_str()) != 1) {
      failure = "Cannot use the certificate " + certificateFile + ": " + OpenSslReason();
      return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(&context) != 1) {
      failure = "Cannot use the key " + keyFile + " with the certificate " + certificateFile +
                ": " + OpenSslReason();
      return false;
    }
    return true;
  });
  if (!server->is_valid()) {
    // An empty failure means setup broke outside the callback, so the message falls back to
    // OpenSSL's queue.
    throw std::runtime_error(failure.empty() ? "Cannot set up TLS: " + OpenSslReason() : failure);
  }
  return server;
}

}  // namespace z5::dataservice
