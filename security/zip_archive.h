#pragma once

#include <string>

namespace w6 {

// Creates `archiveFile` (replacing any file of that name) holding `sourceFile` as its only entry,
// stored under its bare name, deflated at normal strength (stored when that does not make it
// smaller) and, when `password` is not empty, encrypted with traditional PKWARE encryption.
// False when `sourceFile` is empty or missing; errors of the archive raise EZipError.
bool ZipFile(const std::string& sourceFile, const std::string& archiveFile, const std::string& password);

// Extracts the first entry of `archiveFile`, whatever its name, to exactly `destFile`, creating the
// destination's folder (one level). False when the archive has no entries. The plain file appears
// only once it is complete: it is written beside `destFile` under a temporary name and moved into
// place.
bool UnzipFile(const std::string& archiveFile, const std::string& destFile, const std::string& password);

}  // namespace w6
