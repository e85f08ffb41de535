/*
 * Turns paths into the absolute, link-resolved form the practice policy compares, and tests
 * containment by whole path components.
 */
#include "client/policy/policy_path.h"

#include <filesystem>
#include <system_error>

namespace z5 {

std::string ResolvedPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  std::string text = resolved.string();
  // "/opt/z5/" and "/opt/z5" are one folder.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool PathIsWithin(const std::string& path, const std::string& entry) {
  if (entry.empty() || path.size() < entry.size() || path.compare(0, entry.size(), entry) != 0) return false;
  // A prefix counts only up to a '/': "/opt/z5data" is not within "/opt/z5", while every path is
  // within "/".
  return path.size() == entry.size() || entry == "/" || path[entry.size()] == '/';
}

}  // namespace z5
