/*
 * Reads the [Policy] section into one rule per key, then answers whether a path falls under a
 * key's entries. The asked path and every entry are resolved at each check, not at parsing, so
 * links changed since parsing are followed. Describe and UnusableEntries report the rules for
 * people and for start warnings.
 */
#include "client/policy/practice_policy.h"

#include <strings.h>

#include <utility>

#include "client/policy/policy_path.h"
#include "platform/ini_document.h"
#include "platform/windows_folder.h"

namespace z5 {
namespace {

// The name a Config event uses for the active practice's client file.
constexpr const char* kClientFileName = "Z5DataClient.INI";

// Drops spaces and tabs at both ends; a piece of blanks only becomes empty, which Parse then
// skips.
std::string Trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

const char* PolicyKeyName(TPolicyKey key) {
  switch (key) {
    case TPolicyKey::RunPrograms: return "RunPrograms";
    case TPolicyKey::EndProcesses: return "EndProcesses";
    case TPolicyKey::WriteFolders: return "WriteFolders";
    case TPolicyKey::ReadFolders: return "ReadFolders";
    case TPolicyKey::ConfigFiles: return "ConfigFiles";
  }
  return "";
}

TPracticePolicy TPracticePolicy::Parse(const platform::IniDocument& ini, std::string source) {
  TPracticePolicy policy;
  policy.source_ = std::move(source);
  for (const TPolicyKey key : kPolicyKeys) {
    const auto value = ini.FindValue(kPolicySection, PolicyKeyName(key));
    if (!value) continue;
    Rule& rule = policy.rules_[static_cast<std::size_t>(key)];
    // A present key is set even when it lists nothing, so Allows then refuses every path for it.
    rule.set = true;
    std::string_view rest = platform::IniDocument::StripQuotes(*value);
    // Splits on ';' and trims each piece: "/a ; ;*" gives "/a" and "*", dropping the blank piece
    // between.
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      std::string entry = Trimmed(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      if (entry.empty()) continue;
      // The "*" stays in the entries too; Allows stops at the flag before reading them, and
      // UnusableEntries passes over it.
      if (entry == "*") rule.everything = true;
      rule.entries.push_back(std::move(entry));
    }
  }
  return policy;
}

// The entry as a path to resolve; empty when it can match no path.
std::string TPracticePolicy::EntryPath(TPolicyKey key, const std::string& entry) {
  // Parse stores no empty entry, so front() always has a character; only ConfigFiles takes a
  // relative name, in the Windows folder.
  if (entry.front() == '/') return entry;
  if (key == TPolicyKey::ConfigFiles) return platform::WindowsFolder() + entry;
  return {};
}

bool TPracticePolicy::Allows(TPolicyKey key, const std::string& path, bool clientFile) const {
  const Rule& r = rule(key);
  // An absent key or a "*" allows any path, even an empty one, without resolving it.
  if (!r.set || r.everything) return true;
  if (path.empty()) return false;
  const std::string resolved = ResolvedPath(path);
  for (const std::string& entry : r.entries) {
    // The client-file name matches by name alone, in any letter case, and only when the caller
    // says the path is the client file.
    if (key == TPolicyKey::ConfigFiles && clientFile && strcasecmp(entry.c_str(), kClientFileName) == 0) return true;
    const std::string entryPath = EntryPath(key, entry);
    // Each entry is resolved anew on every call, so a link swapped after parsing changes what the
    // entry covers.
    if (!entryPath.empty() && PathIsWithin(resolved, ResolvedPath(entryPath))) return true;
  }
  return false;
}

EZ5PolicyRefusal TPracticePolicy::Refusal(TPolicyKey key, const std::string& path, const std::string& what) const {
  return EZ5PolicyRefusal(what + " " + path + " is refused by the practice policy: [" + kPolicySection + "] " +
                          PolicyKeyName(key) + " in " + source_ + " does not allow it");
}

void TPracticePolicy::Check(TPolicyKey key, const std::string& path, const std::string& what,
                            bool clientFile) const {
  if (!Allows(key, path, clientFile)) throw Refusal(key, path, what);
}

std::string TPracticePolicy::Describe(TPolicyKey key) const {
  const Rule& r = rule(key);
  if (!r.set) return "not set (no bound)";
  if (r.everything) return "* (everything)";
  if (r.entries.empty()) return "nothing";
  std::string text;
  for (const std::string& entry : r.entries) text += (text.empty() ? "" : "; ") + entry;
  return text;
}

std::vector<std::string> TPracticePolicy::UnusableEntries() const {
  std::vector<std::string> unusable;
  for (const TPolicyKey key : kPolicyKeys) {
    for (const std::string& entry : rule(key).entries) {
      if (entry != "*" && EntryPath(key, entry).empty()) {
        unusable.push_back(std::string("[") + kPolicySection + "] " + PolicyKeyName(key) + ": " + entry);
      }
    }
  }
  return unusable;
}

}  // namespace z5
