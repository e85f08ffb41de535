#pragma once

#include <array>
#include <string>
#include <vector>

#include "client/service/z5_errors.h"

namespace z5 {

namespace platform {
class IniDocument;
}

// A command the practice policy does not allow. The message names the policy key.
Z5_DECLARE_EXCEPTION(EZ5PolicyRefusal, EZ5ClientError);

// The keys of section [Policy] of the deployment file, each bounding one thing the data service may
// ask for: what SHELL may start, what ENDPROCESS may end, where GETFILE and DOWNLOAD may write, what
// UPLOAD may send, and which INI files a Config event may change.
enum class TPolicyKey { RunPrograms, EndProcesses, WriteFolders, ReadFolders, ConfigFiles };
inline constexpr std::array kPolicyKeys{TPolicyKey::RunPrograms, TPolicyKey::EndProcesses, TPolicyKey::WriteFolders,
                                        TPolicyKey::ReadFolders, TPolicyKey::ConfigFiles};
inline constexpr const char* kPolicySection = "Policy";
const char* PolicyKeyName(TPolicyKey key);

// The practice's own bounds on what the data service may make the client do, as the deployment file
// (root's, and never writable by a Config event) sets them; the service cannot change them.
//
// Each key holds a ';'-separated list of absolute paths, each a file or a folder that covers what
// lies inside it, or "*" for everything. A key that is absent bounds nothing, as before there was a
// policy; a key that is present but lists nothing allows nothing. Paths on both sides are compared
// with their links resolved and ".." taken out, at the moment of the check, so a path that climbs
// out of a listed folder through ".." or a link is outside it. Entries of ConfigFiles may also be
// bare or relative names, taken in the Windows folder as a Config event's are, and
// "Z5DataClient.INI" there stands for the active practice's client file. Entries that are not
// absolute elsewhere cover nothing.
//
// A value object: copied freely, to worker threads too; it reads nothing but the file system's
// links at each check.
//
//   const TPracticePolicy policy = ReadPracticePolicy();
//   policy.Check(TPolicyKey::RunPrograms, program, "The program");  // throws EZ5PolicyRefusal
//   if (policy.Allows(TPolicyKey::WriteFolders, target)) ...
class TPracticePolicy {
 public:
  TPracticePolicy() = default;  // bounds nothing
  // The [Policy] section of `ini`; `source` is the file's name, given in every refusal.
  static TPracticePolicy Parse(const platform::IniDocument& ini, std::string source);

  // Whether the key is set at all.
  bool Bounds(TPolicyKey key) const { return rule(key).set; }
  // Whether `path` (a file or folder, resolved here) may be used under `key`. For ConfigFiles,
  // `clientFile` says that it is the active practice's client file.
  bool Allows(TPolicyKey key, const std::string& path, bool clientFile = false) const;
  // Throws EZ5PolicyRefusal "<what> <path> is refused by the practice policy: [Policy] <key> in
  // <file> does not allow it" unless Allows.
  void Check(TPolicyKey key, const std::string& path, const std::string& what, bool clientFile = false) const;
  // The refusal Check would throw.
  EZ5PolicyRefusal Refusal(TPolicyKey key, const std::string& path, const std::string& what) const;

  // What the key allows, as a person reads it: "not set (no bound)", "* (everything)", "nothing",
  // or the entries as written, joined by "; ".
  std::string Describe(TPolicyKey key) const;
  const std::string& Source() const { return source_; }
  // Entries that can never match (not absolute), as "[Policy] <key>: <entry>", for start warnings.
  std::vector<std::string> UnusableEntries() const;

 private:
  struct Rule {
    bool set = false;
    bool everything = false;
    std::vector<std::string> entries;  // as written, trimmed
  };
  const Rule& rule(TPolicyKey key) const { return rules_[static_cast<std::size_t>(key)]; }
  static std::string EntryPath(TPolicyKey key, const std::string& entry);

  std::array<Rule, kPolicyKeys.size()> rules_{};
  std::string source_;
};

}  // namespace z5
