#pragma once
// A real authenticating HTTP proxy for tests: Debian's squid on a free loopback port, with its
// configuration, logs and shared-memory segments under names of its own, ended (and its segments
// removed) when the object goes. It forwards plain http requests and tunnels https with CONNECT,
// only for a client that has authenticated with one of the schemes it is given:
//
// - Negotiate: Kerberos through squid's negotiate_kerberos_auth helper and a keytab of its service
//   principal (HTTP/127.0.0.1, see kerberos_realm.h);
// - NTLM: squid's ntlm_fake_auth test helper, which takes any user and password;
// - Digest: squid's digest_file_auth with one user and password.
//
// squid will not run as root: started by root it runs as the unprivileged user `proxy` (or
// `nobody`), and its folder is handed to that user.
//
//   if (!SquidProcess::Installed()) GTEST_SKIP() << SquidProcess::kMissing;
//   SquidProcess proxy(TSquidAuth::Integrated(realm.AddService("HTTP/127.0.0.1")));
//   ScopedEnvironment http("http_proxy", proxy.Url());
//   ... EXPECT_TRUE(proxy.Forwarded("POST http://127.0.0.1", "practice@Z5.TEST"));

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

struct TSquidAuth {
  std::string NegotiateKeytab;  // empty: no Negotiate
  std::string NegotiatePrincipal = "HTTP/127.0.0.1";
  bool Ntlm = false;
  std::string DigestUser, DigestPassword;  // empty: no Digest

  // What a Windows-integrated proxy offers: Negotiate first, NTLM beside it.
  static TSquidAuth Integrated(const std::string& keytab) {
    TSquidAuth auth;
    auth.NegotiateKeytab = keytab;
    auth.Ntlm = true;
    return auth;
  }
  static TSquidAuth Digest(const std::string& user, const std::string& password) {
    TSquidAuth auth;
    auth.DigestUser = user;
    auth.DigestPassword = password;
    return auth;
  }
};

class SquidProcess {
 public:
  static constexpr const char* kProgram = "/usr/sbin/squid";
  static constexpr const char* kHelpers = "/usr/lib/squid/";
  static constexpr const char* kMissing =
      "squid is not installed (scripts/install-deps.sh installs it; the package cannot be had here)";
  static bool Installed() { return access(kProgram, X_OK) == 0; }

  explicit SquidProcess(const TSquidAuth& auth) {
    {
      const int fd = BindLoopback(port_);
      close(fd);
    }
    // Shared-memory segments are named after the service: one name per proxy of this process.
    name_ = "z5test" + std::to_string(getpid()) + "p" + std::to_string(port_);
    std::ostringstream config;
    config << "http_port 127.0.0.1:" << port_ << "\npid_filename " << folder_ / "squid.pid"
           << "\ncache_log " << folder_ / "cache.log" << "\naccess_log stdio:" << AccessLog()
           << "\ncache_store_log none\ncoredump_dir " << folder_.path()
           << "\nnetdb_filename none\npinger_enable off\ncache deny all\nshutdown_lifetime 0 seconds\n"
           // No idle connections to the test's servers, which would hold up their stop.
           << "server_persistent_connections off\n";
    std::optional<ScopedEnvironment> realm;
    if (!auth.NegotiateKeytab.empty()) {
      const std::string keytab = folder_ / "service.keytab";
      std::filesystem::copy_file(auth.NegotiateKeytab, keytab);
      // The helper reads the realm's configuration as the user squid runs as: a copy of its own.
      if (const char* krb5 = std::getenv("KRB5_CONFIG")) {
        std::filesystem::copy_file(krb5, folder_ / "krb5.conf");
        realm.emplace("KRB5_CONFIG", folder_ / "krb5.conf");
      }
      // No replay cache: the helper has no place of its own to keep one.
      config << "auth_param negotiate program " << kHelpers << "negotiate_kerberos_auth -k " << keytab << " -s "
             << auth.NegotiatePrincipal << " -t none\nauth_param negotiate children 2 startup=2\n";
    }
    if (auth.Ntlm) config << "auth_param ntlm program " << kHelpers << "ntlm_fake_auth\nauth_param ntlm children 2 startup=2\n";
    if (!auth.DigestUser.empty()) {
      std::ofstream(folder_ / "digest.passwd") << auth.DigestUser << ':' << auth.DigestPassword << '\n';
      config << "auth_param digest program " << kHelpers << "digest_file_auth " << folder_ / "digest.passwd"
             << "\nauth_param digest children 2 startup=2\nauth_param digest realm z5test\n";
    }
    config << "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\nhttp_access deny all\n";
    if (geteuid() == 0) config << "cache_effective_user " << HandOverToUnprivileged() << '\n';
    std::ofstream(folder_ / "squid.conf") << config.str();
    process_ = std::make_unique<ChildProcess>(
        kProgram, std::vector<std::string>{"-N", "-n", name_, "-f", folder_ / "squid.conf"}, folder_ / "squid.out");
    if (!WaitUntil([&] { return LoopbackAccepts(port_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("squid did not start on port " + std::to_string(port_) + ": " +
                               ReadWholeFile(folder_ / "cache.log"));
    }
  }
  ~SquidProcess() {
    // A squid told to shut down removes its segments; one that does not end in time is killed
    // (the child's own destructor) and its segments removed here.
    Shutdown();
    WaitUntil([&] { int status = 0; return process_->TryWait(status); }, std::chrono::seconds(20));
    process_.reset();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
      if (entry.path().filename().string().rfind(name_ + "-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
  }
  SquidProcess(const SquidProcess&) = delete;
  SquidProcess& operator=(const SquidProcess&) = delete;

  // Tells squid to shut down, without waiting: it takes about 3 s (its own event steps), so a test
  // with several proxies lets them all stop at once before their objects go.
  void Shutdown() {
    if (!stopping_) kill(process_->pid(), SIGTERM);
    stopping_ = true;
  }

  int Port() const { return port_; }
  // "http://[user:password@]127.0.0.1:PORT".
  std::string Url(const std::string& user = "", const std::string& password = "") const {
    return "http://" + (user.empty() ? "" : user + ":" + password + "@") + "127.0.0.1:" + std::to_string(port_);
  }
  std::string AccessLog() const { return folder_ / "access.log"; }

  // Whether it has forwarded (or tunnelled) a request whose log line holds `request` ("POST
  // http://...", "CONNECT 127.0.0.1:PORT") for an authenticated user whose logged name holds `user`
  // (the NTLM test helper logs it with the domain it made up); an empty `user`: anyone. With
  // `times`: whether it has done so that often. squid writes the line
  // as the exchange ends, a moment after the client has its answer, so this waits for it.
  bool Forwarded(const std::string& request, const std::string& user, int times = 1) const {
    return WaitUntil([&] { return CountForwarded(request, user) >= times; }, std::chrono::seconds(20));
  }
  // How many such requests it has logged so far.
  int CountForwarded(const std::string& request, const std::string& user) const {
    std::ifstream log(AccessLog());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      // time elapsed client code/status bytes method URL user hierarchy type
      std::istringstream fields(line);
      std::string time, elapsed, client, code, bytes, method, url, who;
      fields >> time >> elapsed >> client >> code >> bytes >> method >> url >> who;
      if (code.find("/407") != std::string::npos || code.find("DENIED") != std::string::npos) continue;
      if ((method + " " + url).find(request) != std::string::npos && Names(who, user)) ++count;
    }
    return count;
  }

 private:
  // A logged user name is `user` itself, or "DOMAIN\\user" (escaped) as the NTLM helper gives it.
  static bool Names(const std::string& logged, const std::string& user) {
    if (logged == "-") return false;
    if (user.empty() || logged == user) return true;
    const std::string domainForm = "\\" + user;
    const auto at = logged.find(domainForm);
    return at != std::string::npos && logged.find('@') == std::string::npos;
  }

  // The folder (and what is in it) to the user squid drops to; answers that user's name.
  std::string HandOverToUnprivileged() const {
    const passwd* user = getpwnam("proxy");
    if (user == nullptr) user = getpwnam("nobody");
    if (user == nullptr) throw std::runtime_error("squid started by root needs the user proxy or nobody");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    if (chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("chown failed");
    return user->pw_name;
  }

  TempFolder folder_;
  int port_ = 0;
  std::string name_;
  std::unique_ptr<ChildProcess> process_;
  bool stopping_ = false;
};

}  // namespace z5::testing
