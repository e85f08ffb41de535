#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace z5::platform {

// Opens a folder to write into on someone else's word, so that a link planted by another local user
// cannot send the write elsewhere. Inside `trustedRoot` (a practice folder) no part of the path may
// be a link: each folder below the root is opened without following one, and a link there is
// refused. Outside it the path is opened as the system resolves it (the system's folders are the
// system's business). With `create`, missing folders are made on the way, also below the root.
//
// Answers a descriptor for openat and renameat; the path is only read at this moment, so a folder
// swapped for a link afterwards changes nothing. Throws std::system_error naming the folder, and
// for a link inside the root: "<folder> is reached through the link <link> inside <root>".
//
//   UniqueFd folder = OpenFolderForWriting("/opt/z5/Practice1/Temp/", "/opt/z5/Practice1/", true);
//   TAtomicFileWriter file(std::move(folder), "tool.cfg", DefaultNewFileMode());
UniqueFd OpenFolderForWriting(const std::string& folder, const std::string& trustedRoot, bool create);

// The path of an open folder as the kernel knows it (its links resolved); empty when unknown.
std::string OpenFolderPath(int fd);

// The folder part of `path` (with its trailing '/'; "./" for a bare name) and its last part.
struct TPathParts {
  std::string Folder;
  std::string Name;
};
TPathParts SplitPath(const std::string& path);

// Whether `path` lies inside `folder`, by their texts made absolute and lexically normal.
bool LexicallyWithin(const std::string& path, const std::string& folder);

}  // namespace z5::platform
