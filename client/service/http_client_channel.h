#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/service/channel_envelope.h"
#include "client/service/client_channel.h"
#include "platform/internet_settings.h"
#include "platform/transfer_security.h"

namespace z5 {

// The HTTP client channel: one POST per call to the target URL, every message sealed in the channel
// envelope (zlib, then Blowfish under the shared key). One libcurl handle is kept for the channel's
// life, so the connection stays open between the calls of a poll; each poll starts on a new one
// (one TCP connection and one TLS handshake per poll). The system's internet settings
// (platform/internet_settings.h) are taken afresh once per poll, when the target URL is set: the
// proxy the system configures for it, and https:// verified (certificate chain, validity, host name)
// against the machine's authorities or the service's own CA file; so is the transfer rule
// (platform/transfer_security.h): https, plain http only where the rule allows it, forward-secret
// AEAD suites. Failures name the proxy they went through, never its credentials.
//
// Threads: one caller at a time (the poll); Abort from any thread.
class THTTPClientChannel : public IClientChannel {
 public:
  // `channelKeyHex`: 32 hexadecimal digits; throws EZ5TransportError on anything else.
  explicit THTTPClientChannel(const std::string& channelKeyHex);
  ~THTTPClientChannel() override;

  THTTPClientChannel(const THTTPClientChannel&) = delete;
  THTTPClientChannel& operator=(const THTTPClientChannel&) = delete;

  // Set at the start of every poll, with the rule the URL is called under: a URL that the rule
  // refuses fails every call with EZ5TransportError and the rule's text, calling nothing.
  void SetTargetURL(const std::string& url, const platform::TTransferRule& rule);
  const std::string& TargetURL() const { return targetURL_; }
  // A PEM file of the authorities that alone are trusted for the service; empty: the machine's.
  void SetServiceAuthority(const std::string& caFile);

  void SetChannelKey(const std::string& channelKeyHex);

  std::string Dispatch(const std::string& request) override;

  // Any thread: cuts off the call in progress within about a second, however long the service has
  // kept it waiting, and fails every later call at once (EZ5TransportError). For a channel whose
  // use is over, such as at the program's end.
  void Abort() { aborted_ = true; }

  // How many connections the channel has opened so far; with a kept-open connection a whole poll
  // needs one.
  long ConnectionsOpened() const { return connectionsOpened_; }

 private:
  std::string AbortedText() const;

  struct Handle;
  std::atomic<bool> aborted_{false};  // before the handle, whose transfers watch it
  std::unique_ptr<Handle> handle_;
  std::string targetURL_;
  platform::TTransferRule rule_{false};
  platform::TTrustedAuthorities trust_;  // the handle points at it
  platform::TSystemProxy proxy_;
  bool settingsDue_ = true;
  TChannelKey key_{};
  long connectionsOpened_ = 0;
};

}  // namespace z5
