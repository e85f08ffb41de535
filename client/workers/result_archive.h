#pragma once

#include <string>

namespace z5 {

// `folder` + `name` + ".zip", where `folder` ends with a separator. `name` comes from the data
// service and must be a bare file name: empty text, "." and "..", or a name holding "/" or "\",
// raise EZ5ClientError, so that no name can place the archive outside its folder.
std::string ResultArchivePath(const std::string& folder, const std::string& name);

// Packs `sourceFile` into a new zip archive at `archivePath` as its only entry, under its bare file
// name: deflated at the normal level, or stored when deflating does not make it smaller, and
// encrypted with traditional PKWARE encryption when `password` is not empty. The archive's folder
// is made with its parents, and an existing archive of that name is deleted first. The archive is
// written under a temporary name beside it and renamed when complete, so a failure never leaves a
// half archive under its name. Answers false, making nothing, when `sourceFile` is empty or is not
// an existing file; other failures raise EZ5ClientError. `sourceFile` is left as it is.
bool WriteResultArchive(const std::string& sourceFile, const std::string& archivePath, const std::string& password);

}  // namespace z5
