#pragma once

#include <string>

namespace z5 {

// Throws EZ5ClientError when `path` (a file or folder; `what` says which, e.g. "The practice
// folder") is there and every user may write it (its write bit for others is set, links
// followed): another local user could then plant links or change what the client runs on. Its
// parent folders are the system's business. Nothing happens for a path that is not there.
void RefuseWritableByOthers(const std::string& path, const std::string& what);

}  // namespace z5
