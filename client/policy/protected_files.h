#pragma once

#include <string>
#include <vector>

namespace z5 {

// Files that no Config event may change whatever the policy says, since they bound the client
// itself: the deployment file (with the policy) and the registry file (which library is loaded for a
// class). Throws EZ5PolicyRefusal when `target` is one of `protectedFiles` however it is spelled:
// its name in any letter case, through "..", through a link (in its folders or as its last part),
// or as another name of the same file.
void RefuseProtectedFile(const std::string& target, const std::vector<std::string>& protectedFiles);

}  // namespace z5
