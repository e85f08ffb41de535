#pragma once

#include <map>
#include <set>
#include <string>

#include "client/service/channel_envelope.h"
#include "tools/dataservice/data_service_handler.h"

namespace z5::dataservice {

inline constexpr const char* kServicePath = "/z5/z5dataclientservice.dll/soap";
// Takes a POST body and answers 200 with nothing: a yardstick for the cost of bare HTTP.
inline constexpr const char* kDiscardPath = "/discard";
// Published files are also offered for a plain GET at this path followed by the file's name, for
// commands that fetch a URL rather than call Download.
inline constexpr const char* kFilesPath = "/z5/files/";

struct TServeOptions {
  std::string listen = "127.0.0.1";
  int port = 8099;
  // At most this many requests are handled at once; each open connection holds one worker.
  int workers = 256;
  TChannelKey key{};
  // PEM files of the server's certificate (intermediates after it) and its private key; when both
  // are set the service speaks https only.
  std::string tlsCertificate;
  std::string tlsKey;
  // Operation name -> HTTP status to answer with.
  std::map<std::string, int> httpError;
  // Operation name -> result name or special answer (see data_service_handler.h).
  std::map<std::string, std::string> fail;
  // Operations whose requests are read and then never answered, until the server stops.
  std::set<std::string> stall;
  // Operations answered with a sound envelope whose message inflates past the receivers' limit.
  std::set<std::string> inflateBomb;
  // After this many Upload calls, every further one is stored but its answer breaks off midway and
  // the connection closes; below 0, never.
  int resetUploadAfter = -1;
  // The folder of published files served under kFilesPath; empty serves none.
  std::string filesFolder;
};

// Serves the data service over HTTP (https with a certificate) until SIGTERM or SIGINT. Prints the
// service URL on stdout once the socket accepts connections. Returns the process exit status; throws
// std::runtime_error when the certificate or key cannot be used.
int Serve(TDataServiceHandler& handler, const TServeOptions& options);

}  // namespace z5::dataservice
