#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace z5::platform {

// Files and folders that several users share through a folder's group. A folder is shared when it
// is set-group-ID (`install -d -g practice -m 2770`): the kernel gives what is made in it the
// folder's group (and a new folder the set-group-ID bit), and the rules here give that group the
// owner's access and others none, past the umask of whoever makes it first, so that any user of the
// group can go on where another left off. A file or folder made anywhere else gets the mode its
// maker asks for, as before. Every file writer of the system applies it (the INI rewrite and its
// lock file, the client's log and crash logs, archives, downloads, the query suite's files).
//
//   UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
//   ShareLikeFolder(fd.get(), FolderOf(path).c_str(), 0600);   // 0660 in a shared folder
//   MakeFolders(practice + "LogFiles", error);                  // 2770 each in a shared folder

// `mode` as it stands in a shared folder: the group gets the owner's bits, others nothing
// (0600 -> 0660, 0644 -> 0660, 0755 -> 0770); the set-user-ID and sticky bits go.
constexpr mode_t SharedMode(mode_t mode) {
  const mode_t owner = mode & 0700;
  return (mode & 02000) | owner | (owner >> 3);
}

// Whether `folder` ("" is the current folder) is shared: an existing folder with its set-group-ID
// bit. Async-signal-safe.
bool IsSharedFolder(const char* folder);
// The same of an open folder.
bool IsSharedFolder(int folderFd);

// The permission bits a file made with `mode` in `folder` is to have: SharedMode(mode) there when
// the folder is shared, `mode` otherwise.
mode_t ModeInFolder(const std::string& folder, mode_t mode);

// Gives the open file `fd` in `folder` SharedMode(`mode`) when the folder is shared and the file is
// this process's own (another user's file keeps the mode its owner gave it); elsewhere nothing
// changes. A file of ours with a narrower mode from an earlier version is opened up that way as
// well. False, with errno, when the mode cannot be set. Async-signal-safe.
bool ShareLikeFolder(int fd, const char* folder, mode_t mode);

// The folder part of `path` ("" for a bare name), without its trailing '/'.
std::string FolderOf(const std::string& path);

// Makes `folder` and every missing parent, as mkdir -p does: 0777 less the umask, and inside a
// shared folder set-group-ID 2770, so the sharing goes down with the folders made. A folder that
// exists is left as it is (also when another process makes it at the same moment). Sets `error` to
// the first failure.
void MakeFolders(const std::string& folder, std::error_code& error);

}  // namespace z5::platform
