/*
 * Builds the user unit from the build's template with this program's command line, writes it
 * atomically and enables it through the systemd user manager, or disables and removes it. Both
 * paths check for the manager first and end with Reload, so the manager rereads its unit files. A
 * D-Bus error reply or a file-system error becomes EServiceInstallError.
 */
#include "winservice/service_installer.h"

#include <QDBusMessage>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "dbus/local_server_registration.h"
#include "dbus/systemd_manager.h"
#include "platform/atomic_file.h"
#include "winservice/z5_client_unit.h"

namespace z5 {
namespace {

constexpr char kExecPlaceholder[] = "@Z5_SERVICE_EXEC@";

// '%' and '$' mean specifiers and variables in ExecStart; a path keeps them by doubling them.
std::string EscapedForExec(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // For example, "/opt/a%b" becomes "/opt/a%%b" and "$HOME" becomes "$$HOME".
    if (c == '%' || c == '$') escaped += c;
    escaped += c;
  }
  return escaped;
}

void RequireManager(QDBusConnection& bus) {
  if (!systemd::ManagerOnBus(bus)) {
    throw EServiceInstallError("The systemd user manager is not on the session bus");
  }
}

QDBusMessage CallManager(QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments) {
  const QDBusMessage reply = systemd::CallManager(bus, method, arguments);
  if (reply.type() == QDBusMessage::ErrorMessage) throw EServiceInstallError(reply.errorMessage().toStdString());
  return reply;
}

std::string UnitFile() { return UserUnitFolder() + kServiceUnitName; }

}  // namespace

std::string UserUnitFolder() {
  // Only absolute paths count; a relative XDG_CONFIG_HOME falls through to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/systemd/user/";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/systemd/user/";
  }
  throw EServiceInstallError("Neither XDG_CONFIG_HOME nor HOME names a folder for the user's units");
}

std::string ServiceUnitText(const std::string& execCommandLine) {
  std::string text = kZ5ClientUnitTemplate;
  const std::string exec = EscapedForExec(execCommandLine);
  const std::string placeholder = kExecPlaceholder;
  // The search resumes after the inserted text, so a command line that itself contains the
  // placeholder is not replaced again.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + exec.size())) {
    text.replace(at, placeholder.size(), exec);
  }
  return text;
}

void InstallService(QDBusConnection bus) {
  RequireManager(bus);
  const std::string file = UnitFile();
  try {
    std::filesystem::create_directories(UserUnitFolder());
    platform::ReplaceFileAtomically(file, ServiceUnitText(localserver::OwnCommandLine()), 0644);
  } catch (const std::system_error& e) {
    throw EServiceInstallError(file + ": " + e.code().message());
  }
  const QStringList units{QString::fromLatin1(kServiceUnitName)};
  // The two false arguments are EnableUnitFiles' runtime and force flags: the link goes into the
  // persistent configuration, and conflicting links are not replaced.
  CallManager(bus, QStringLiteral("EnableUnitFiles"), {units, false, false});
  CallManager(bus, QStringLiteral("Reload"), {});
}

void UninstallService(QDBusConnection bus) {
  RequireManager(bus);
  const std::string file = UnitFile();
  if (!std::filesystem::exists(file)) throw EServiceInstallError(std::string(kServiceUnitName) + " is not installed");
  // The unit is disabled while its file still exists; a failed disable throws and leaves the file
  // in place.
  CallManager(bus, QStringLiteral("DisableUnitFiles"), {QStringList{QString::fromLatin1(kServiceUnitName)}, false});
  std::error_code error;
  // remove answers false without an error when the file is already gone, which is not a failure.
  if (!std::filesystem::remove(file, error) && error) throw EServiceInstallError(file + ": " + error.message());
  CallManager(bus, QStringLiteral("Reload"), {});
}

}  // namespace z5
