#pragma once
// A real MIT Kerberos realm for tests: a KDC (krb5kdc) of a throw-away realm on a free loopback TCP
// port, its database, configuration and credential cache all in a fresh temporary folder. For its
// life the process's KRB5_CONFIG, KRB5_KDC_PROFILE and KRB5CCNAME name that folder's files (so the
// machine's own realm and tickets play no part, and programs the test starts inherit them); the
// KDC is ended and the variables put back when the object goes.
//
//   if (!KerberosRealm::Installed()) GTEST_SKIP() << KerberosRealm::kMissing;
//   KerberosRealm realm;
//   realm.AddUser("practice", "secret");
//   const std::string keytab = realm.AddService("HTTP/127.0.0.1");  // for the proxy's helper
//   realm.Login("practice", "secret");                              // kinit: a ticket now

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "Z5.TEST";
  static constexpr const char* kMissing =
      "the MIT Kerberos KDC is not installed (scripts/install-deps.sh installs krb5-kdc, krb5-admin-server "
      "and krb5-user; the packages cannot be had here)";
  static bool Installed() {
    for (const char* program : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"}) {
      if (access(program, X_OK) != 0) return false;
    }
    return true;
  }

  KerberosRealm() {
    {
      const int fd = BindLoopback(port_);
      close(fd);
    }
    const std::string port = std::to_string(port_);
    // TCP only (udp_preference_limit 1), so that the one reserved port is all the KDC needs; no
    // DNS and no reverse lookups, so that HTTP/127.0.0.1 is the principal of a proxy at 127.0.0.1.
    Write("krb5.conf", "[libdefaults]\n default_realm = " + std::string(kRealm) +
                           "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n dns_canonicalize_hostname = false\n"
                           " rdns = false\n udp_preference_limit = 1\n default_client_keytab_name = FILE:" +
                           folder_ / "no-client.keytab" + "\n[realms]\n " + kRealm + " = {\n  kdc = 127.0.0.1:" + port +
                           "\n }\n");
    Write("kdc.conf", "[kdcdefaults]\n kdc_ports = \"\"\n kdc_tcp_ports = " + port + "\n[realms]\n " + kRealm +
                          " = {\n  database_name = " + folder_ / "principal" + "\n  key_stash_file = " +
                          folder_ / "stash" + "\n  acl_file = " + folder_ / "kadm5.acl" +
                          "\n  kdc_listen = \"\"\n  kdc_tcp_listen = 127.0.0.1:" + port + "\n }\n[logging]\n kdc = FILE:" +
                          folder_ / "kdc.log" + "\n");
    config_ = std::make_unique<ScopedEnvironment>("KRB5_CONFIG", folder_ / "krb5.conf");
    profile_ = std::make_unique<ScopedEnvironment>("KRB5_KDC_PROFILE", folder_ / "kdc.conf");
    cache_ = std::make_unique<ScopedEnvironment>("KRB5CCNAME", "FILE:" + folder_ / "ccache");
    Run("/usr/sbin/kdb5_util create -s -W -r " + std::string(kRealm) + " -P " + ShellQuote(MasterKey()));
    kdc_ = std::make_unique<ChildProcess>("/usr/sbin/krb5kdc",
                                          std::vector<std::string>{"-n", "-P", folder_ / "kdc.pid"},
                                          folder_ / "kdc.out");
    if (!WaitUntil([&] { return ReadWholeFile(folder_ / "kdc.log").find("commencing operation") != std::string::npos; },
                   std::chrono::seconds(20))) {
      throw std::runtime_error("krb5kdc did not start on port " + port + ": " + ReadWholeFile(folder_ / "kdc.out"));
    }
  }
  ~KerberosRealm() {
    if (kdc_) {
      kill(kdc_->pid(), SIGTERM);
      kdc_->Wait();
    }
  }
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  void AddUser(const std::string& name, const std::string& password) {
    Admin("addprinc -pw " + password + " " + name);  // kadmin takes no quotes
  }
  // A service principal with a random key, written to a keytab of its own; answers the keytab's path.
  std::string AddService(const std::string& principal) {
    const std::string keytab = folder_ / ("service" + std::to_string(++services_) + ".keytab");
    Admin("addprinc -randkey " + principal);
    Admin("ktadd -k " + keytab + " " + principal);
    return keytab;
  }
  // kinit: the user's ticket into the realm's credential cache (KRB5CCNAME).
  void Login(const std::string& name, const std::string& password) {
    Run("printf '%s\\n' " + ShellQuote(password) + " | /usr/bin/kinit " + name + "@" + kRealm);
  }
  // kdestroy: no ticket any more.
  void Logout() { std::remove((folder_ / "ccache").c_str()); }

  std::string Principal(const std::string& name) const { return name + "@" + kRealm; }
  std::string Log() const { return folder_ / "kdc.log"; }

 private:
  static std::string MasterKey() { return "master-" + std::to_string(getpid()); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream out(folder_ / name);
    out << text;
  }
  void Admin(const std::string& query) {
    Run("/usr/sbin/kadmin.local -r " + std::string(kRealm) + " -q " + ShellQuote(query));
  }
  static void Run(const std::string& commandLine) {
    std::string output;
    if (RunShell(commandLine + " 2>&1", &output) != 0) {
      throw std::runtime_error("failed: " + commandLine + ": " + output);
    }
  }

  TempFolder folder_;
  int port_ = 0;
  int services_ = 0;
  std::unique_ptr<ScopedEnvironment> config_, profile_, cache_;
  std::unique_ptr<ChildProcess> kdc_;
};

}  // namespace z5::testing
