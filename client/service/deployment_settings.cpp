/*
 * Reads the deployment file into the deployment settings and the practice policy, afresh on each
 * call. ReadFileText tells a missing file, which gives the defaults, from one that is there but
 * cannot be read, which throws EDeploymentFileError. Each reader then parses the text as an INI
 * document and takes its values from it. DeploymentStartWarnings calls both readers and turns a
 * read failure into a single warning.
 */
#include "client/service/deployment_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/ini_document.h"
#include "platform/unique_fd.h"

namespace z5 {
namespace {

std::string CannotRead(const std::string& path, const std::string& reason) {
  return "Cannot read the deployment file " + path + ": " + reason;
}

// The file's text; nothing when there is no such file. Anything else that stops the read throws.
std::optional<std::string> ReadFileText(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO in the file's place; the type checks below
  // then refuse it.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // Only a missing file counts as no file; a refused permission or any other open failure
    // throws.
    if (errno == ENOENT) return std::nullopt;
    throw EDeploymentFileError(CannotRead(path, std::strerror(errno)));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) throw EDeploymentFileError(CannotRead(path, std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) throw EDeploymentFileError(CannotRead(path, std::strerror(EISDIR)));
  if (!S_ISREG(info.st_mode)) throw EDeploymentFileError(CannotRead(path, "not a regular file"));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EDeploymentFileError(CannotRead(path, std::strerror(errno)));
    // An empty file gives empty text rather than nothing, so it is parsed and every key keeps its
    // default.
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Decimal, or hexadecimal after "0x", as the profile functions read numbers; nothing otherwise.
std::optional<int> ToInteger(std::string_view text) {
  int base = 10;
  // The prefix needs more after it: "0x1F" reads as 31, while "0x" alone is read as decimal and
  // fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no leading '+', so it is dropped first: "+8" reads as 8.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing text or an out-of-range number reads as nothing: "500ms" gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TDeploymentSettings ReadDeploymentSettings() {
  const std::string path = DeploymentFileName();
  const std::optional<std::string> text = ReadFileText(path);
  TDeploymentSettings s;
  if (!text) return s;
  const platform::IniDocument ini = platform::IniDocument::Parse(*text);
  const auto value = [&](const char* key) -> std::string {
    const auto found = ini.FindValue(kDeploymentSection, key);
    return found ? std::string(platform::IniDocument::StripQuotes(*found)) : std::string();
  };
  // An empty value keeps the default too: an empty MessageToken would let untokened messages in.
  auto read = [&](const char* key, std::string& target) {
    std::string deployed = value(key);
    if (!deployed.empty()) target = std::move(deployed);
  };
  // An absent, unreadable or negative value gives 0: "-5" and "abc" give 0, while "0x10" gives 16.
  auto readInteger = [&](const char* key) { return std::max(0, ToInteger(value(key)).value_or(0)); };
  read("ServerURL", s.ServerURL);
  read("ServicePasswordDefault", s.ServicePasswordDefault);
  read("RunnerPassword", s.RunnerPassword);
  read("ResultArchivePassword", s.ResultArchivePassword);
  read("ChannelKey", s.ChannelKey);
  read("MessageToken", s.MessageToken);
  read("ServiceCAFile", s.ServiceCAFile);
  s.MainLoopTimerMilliseconds = readInteger("MainLoopTimerMilliseconds");
  s.PollServerMilliseconds = readInteger("PollServerMilliseconds");
  // Only a positive number turns it on; "yes", "true" or "-1" leave plain http refused.
  s.AllowPlainHttp = readInteger("AllowPlainHttp") != 0;
  return s;
}

TPracticePolicy ReadPracticePolicy() {
  const std::string path = DeploymentFileName();
  const std::optional<std::string> text = ReadFileText(path);
  if (!text) return TPracticePolicy();
  return TPracticePolicy::Parse(platform::IniDocument::Parse(*text), path);
}

std::vector<std::string> DeploymentStartWarnings() {
  try {
    const TDeploymentSettings deployment = ReadDeploymentSettings();
    std::vector<std::string> warnings;
    if (deployment.AllowPlainHttp) {
      warnings.push_back("Warning: plain http to the data service is allowed ([Deployment] AllowPlainHttp=1 in " +
                         DeploymentFileName() +
                         "): over http nothing authenticates the service and nothing protects the practice's "
                         "data on the way");
    }
    // The policy reads the file a second time, and a failure there is caught below just like one
    // in the settings.
    for (const std::string& entry : ReadPracticePolicy().UnusableEntries()) {
      warnings.push_back("Warning: the practice policy entry " + entry + " in " + DeploymentFileName() +
                         " is not an absolute path and allows nothing");
    }
    return warnings;
  } catch (const EDeploymentFileError& e) {
    // Only EDeploymentFileError becomes text here, and its single message replaces any warnings
    // gathered before it.
    return {std::string(e.what()) + "; the data service is not called until it can be read"};
  }
}

}  // namespace z5
