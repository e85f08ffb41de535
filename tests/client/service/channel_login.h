#pragma once
// One login through a fresh HTTP channel, made under the environment as it is now (proxy and trust
// settings are read then): what the channel tests of proxies and authorities observe.

#include <gtest/gtest.h>

#include <string>

#include "client/service/channel_errors.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/soap_message.h"
#include "client/service/z5_data_service.h"

namespace z5::testing {

// Empty when the login worked, else the transport error. `serviceCAFile`: the CA pinned for it.
inline std::string LoginError(const std::string& url, const std::string& serviceCAFile = "") {
  const TDeploymentSettings shipped;
  THTTPClientChannel channel(shipped.ChannelKey);
  channel.SetTargetURL(url, platform::TTransferRule(true));
  channel.SetServiceAuthority(serviceCAFile);
  TSoapMessage message;
  auto info = NewServiceMessage(msDataClient, shipped.MessageToken);
  info->Client()->SetLogin("masterclient");
  info->Client()->SetPass(shipped.ServicePasswordDefault);
  info->Client()->SetClientID("P1");
  std::string answer;
  try {
    EXPECT_EQ(CoZ5DataService::Create(message, channel)->Login(info->XML(), answer), srOk);
    return "";
  } catch (const EZ5TransportError& e) {
    return e.what();
  }
}

}  // namespace z5::testing
