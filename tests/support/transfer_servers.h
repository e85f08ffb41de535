#pragma once
// Servers for the transfer rule's tests, all on loopback with certificates of a CA made for the
// test: an https server (cpp-httplib) that serves a file and redirects wherever it is told, and an
// `openssl s_server` that offers only the TLS 1.2 suites it is given (its -www page answers every
// GET with 200). Trust the CA through SSL_CERT_FILE, as the machine's store.
//
//   TransferServers servers(temp / "tls");
//   ScopedEnvironment trust("SSL_CERT_FILE", servers.CaFile());
//   DownloadURL(file, servers.Https().Url("/redirect?to=" + plainUrl));
//   OpenSslServer weak(servers.Certificate(), kWeakSuite, temp / "weak.log");

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"
#include "tools/dataservice/tls_server.h"

namespace z5::testing {

// A weak TLS 1.2 suite (CBC with a SHA-1 MAC) and a sound one, for the servers' ECDSA certificate.
inline constexpr const char* kWeakSuite = "ECDHE-ECDSA-AES128-SHA";
inline constexpr const char* kSoundSuite = "ECDHE-ECDSA-AES128-GCM-SHA256";

// What the https server serves at "/file".
inline constexpr const char* kSecureContent = "content sent over https";

class HttpsFileServer {
 public:
  explicit HttpsFileServer(const CertificateFiles& files)
      : server_(dataservice::NewTlsServer(files.Certificate, files.Key)) {
    server_->Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSecureContent, "application/octet-stream");
    });
    server_->Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    WaitUntil([this] { return server_->is_running(); });
  }
  ~HttpsFileServer() {
    server_->stop();
    thread_.join();
  }
  HttpsFileServer(const HttpsFileServer&) = delete;
  HttpsFileServer& operator=(const HttpsFileServer&) = delete;

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // A URL of this server that redirects to `target` (which must need no escaping in a query).
  std::string RedirectTo(const std::string& target) const { return Url("/redirect?to=" + target); }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
};

// `openssl s_server` offering TLS 1.2 with `suites` only (an OpenSSL cipher list).
class OpenSslServer {
 public:
  OpenSslServer(const CertificateFiles& files, const std::string& suites, const std::string& logFile)
      : log_(logFile),
        process_("/usr/bin/openssl",
                 {"s_server", "-accept", "127.0.0.1:0", "-cert", files.Certificate, "-key", files.Key, "-tls1_2",
                  "-cipher", suites, "-www"},
                 logFile) {
    // It names the port it took once it listens: "ACCEPT 127.0.0.1:<port>".
    WaitUntil([this] {
      const std::string text = ReadWholeFile(log_);
      const auto at = text.find("ACCEPT 127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      port_ = std::stoi(text.substr(at + 17));
      return true;
    });
  }

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string log_;
  ChildProcess process_;
  int port_ = -1;
};

// The CA, the loopback certificate it issued, and the https server with it.
class TransferServers {
 public:
  explicit TransferServers(const std::string& folder)
      : ca_(folder), certificate_(ca_.Issue("loopback", {"IP:127.0.0.1"})), https_(certificate_) {}

  const std::string& CaFile() const { return ca_.CertificateFile(); }
  const CertificateFiles& Certificate() const { return certificate_; }
  const HttpsFileServer& Https() const { return https_; }

 private:
  TestCertificateAuthority ca_;
  CertificateFiles certificate_;
  HttpsFileServer https_;
};

}  // namespace z5::testing
