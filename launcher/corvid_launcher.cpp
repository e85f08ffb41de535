#include "launcher/corvid_launcher.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/help_text.h"
#include "launcher/launcher_error.h"
#include "launcher/option_value.h"
#include "launcher/upper_case.h"

namespace corvid {
namespace {

// True when `path` names something that is not a folder. A path that cannot be examined
// (empty, a broken link, a folder we may not search) counts as missing.
bool FileExists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool AsksForHelp(const std::string& argument) {
  return argument.find('?') != std::string::npos ||
         UpperCase(argument).find("HELP") != std::string::npos;
}

}  // namespace

TCorvidLauncher::TCorvidLauncher(std::vector<std::string> arguments, std::ostream& output)
    : FArguments(std::move(arguments)), FOutput(output) {}

int TCorvidLauncher::Run() {
  try {
    ParseCommandLine();
    if (!FileExists(FState.TargetFile)) {
      throw ELauncherError("Error: File not found\n\r" + FState.TargetFile);
    }
    return kExitSuccess;
  } catch (const std::exception& e) {
    WriteMessage(e.what());
    return kExitFailure;
  }
}

void TCorvidLauncher::ParseCommandLine() {
  if (FArguments.empty() || AsksForHelp(FArguments.front())) {
    throw ELauncherError(std::string(kHelpText));
  }
  ParseOptions();
}

void TCorvidLauncher::ParseOptions() {
  if (FArguments.empty()) return;
  FState.TargetFile = FArguments.front();
  for (std::size_t i = 1; i < FArguments.size(); ++i) {
    const std::string u = UpperCase(FArguments[i]);
    if (u == "/SILENT") {
      FState.Silent = true;
    } else if (u.starts_with("/KILL")) {
      FState.KillWait = OptionValue(u);
    } else if (u.starts_with("/QUIT")) {
      FState.QuitTimeout = OptionValue(u);
    }
    // Anything else is not ours and is ignored.
  }
}

void TCorvidLauncher::WriteMessage(std::string_view text) {
  if (FState.Silent) return;
  FOutput << text << "\r\n";
  FOutput.flush();
}

}  // namespace corvid
