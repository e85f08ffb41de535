#pragma once
// The data service's https side: a cpp-httplib server speaking TLS 1.2 or later with a certificate
// and key read from PEM files.
//
//   auto server = NewTlsServer("/etc/z5/service.crt", "/etc/z5/service.key");
//   server->Post(kServicePath, handler);
//   server->listen("0.0.0.0", 443);

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace z5::dataservice {

// `certificateFile` holds the server's certificate followed by any intermediate CA certificates;
// `keyFile` its private key, unencrypted. Throws std::runtime_error naming the file and OpenSSL's
// reason when either cannot be read or the key does not belong to the certificate.
std::unique_ptr<httplib::Server> NewTlsServer(const std::string& certificateFile,
                                              const std::string& keyFile);

}  // namespace z5::dataservice
