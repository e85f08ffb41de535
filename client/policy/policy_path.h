#pragma once

#include <string>

namespace z5 {

// Paths as the practice policy compares them: absolute, with every link of the part that exists
// resolved and "." and ".." taken out, so that neither a link nor a climb by ".." leads a path out
// of a folder that seems to hold it. Relative paths are taken from the current folder, as the
// system calls that use them take them. Never throws; a path that cannot be resolved at all comes
// back lexically normalised.
std::string ResolvedPath(const std::string& path);

// Whether the resolved `path` is `entry` itself or lies inside it (both resolved already).
bool PathIsWithin(const std::string& path, const std::string& entry);

}  // namespace z5
