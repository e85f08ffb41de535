#include "platform/registry_file.h"
#include "tools/querykit/qk_runner.h"
#include "tools/querykit/repository_store.h"
#include "tools/querykit/starter_repository.h"

namespace cvqk {
namespace {

constexpr z5::platform::TGUID kLibId = z5::platform::TGUID::FromLiteral("{5C3E2A41-8B7D-4F0E-9A16-3D2B7C8E4F90}");

// The suite's folder is the one already registered (a deployment chooses it), else the default one,
// where the suite of an earlier registration is found again. Its settings are written only where
// missing, and the starter repository installed when none is, so registering again keeps what a
// practice has.
void LayOutSuite(z5::platform::TRegistryFile& registry, const std::string&) {
  std::string folder = registry.ReadString(kQueryKitAppPathsKey, "Path");
  if (folder.empty()) {
    folder = TQueryKitSettings::DefaultFolder();
    registry.WriteString(kQueryKitAppPathsKey, "Path", folder);
  }
  const TQueryKitSettings settings(folder);
  settings.WriteDefaults();
  TRepositoryStore store(settings.RepositoryDatabase());
  if (store.Info("").empty()) {
    const auto starter = ParseRepository(kStarterRepository);
    store.Install(starter.name, starter);
  }
}

// The suite's files hold a practice's data and settings: they stay. Programs stop finding the suite.
void RemoveSuiteTraces(z5::platform::TRegistryFile& registry, const std::string&) {
  registry.DeleteKey(kQueryKitAppPathsKey);
}

}  // namespace

void SetupQKRunnerModule(z5::platform::TComModule& module) {
  module.AddClass({z5::interfaces::CLSID_QKRunner, kQKRunnerProgID, "QKRunner Object", "Apartment",
                   &z5::platform::CreateComInstance<TQKRunner>});
  module.SetTypeLib({kLibId, "1.0", "libQKRunner Library", {{z5::interfaces::IQKRunner::IID, "IQKRunner"}}});
  module.SetRegistrationSteps(&LayOutSuite, &RemoveSuiteTraces);
}

}  // namespace cvqk
