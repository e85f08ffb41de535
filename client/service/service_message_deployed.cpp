// The forms of NewServiceMessage and LoadServiceMessage that take the token from the deployment.
#include "client/service/deployment_settings.h"
#include "client/service/service_message.h"

namespace z5 {

std::shared_ptr<IXMLZ5ServiceMessage> NewServiceMessage(int source) {
  return NewServiceMessage(source, ReadDeploymentSettings().MessageToken);
}

std::shared_ptr<IXMLZ5ServiceMessage> LoadServiceMessage(const std::string& text) {
  return LoadServiceMessage(text, ReadDeploymentSettings().MessageToken);
}

}  // namespace z5
