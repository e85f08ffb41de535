#pragma once

#include <string>

namespace z5::utility {

// Puts a downloaded file in place of an installed one, all or nothing: the bytes are copied into a
// temporary file beside `installedFile` while they are hashed, and only when they still match
// `expectedSha256` is that file given the installed file's permission bits (and owner, where the
// process may) and renamed over it. A symbolic link is followed: the file it names is replaced.
// On any failure the installed file stays exactly as it was and no temporary file remains.
// Throws ECvInstallError, or the file errors of the layers below, with a text naming the file.
void InstallVerifiedFile(const std::string& downloadedFile, const std::string& expectedSha256,
                         const std::string& installedFile);

}  // namespace z5::utility
