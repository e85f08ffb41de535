#pragma once

#include <cstdint>
#include <string>

#include "platform/file_errors.h"

namespace z5 {

// The size of a file in bytes, or 0 when the size cannot be read. A file that cannot be opened for
// reading raises platform::EFOpenError.
std::int64_t GetFileSize(const std::string& fileName);

// Moves a file whatever it takes and answers the size of the file at its destination.
// - Nothing happens (answer 0) when the source is not an existing file, or when source and
//   destination are the same text.
// - Missing folders of the destination are created.
// - A rename is tried first; it never replaces an existing destination.
// - Otherwise (another file system) the file is copied - never over an existing file - and flushed
//   to disk, then the source, made writable first, is deleted.
// - Inside `trustedRoot` (a practice folder; empty: none) no folder on the way may be a link; the
//   destination's own name is never followed either.
// Failures raise platform::Exception "Failed to copy <source> to <destination>" (the destination is
// then left as it was; a refused link is named after it in brackets) or "Cannot delete <source>
// (code: <errno>)".
std::int64_t MoveFileForced(const std::string& source, const std::string& destination,
                            const std::string& trustedRoot = {});

// Moves `source` into `folder` (which ends with a separator) under `name`, or, where a file of that
// name is there already, under the first free "<stem> (2)<extension>", "<stem> (3)<extension>", ...
// so that an earlier file of the same name is never replaced nor lost. Answers the path used.
// Failures raise as MoveFileForced's do; `trustedRoot` as there.
std::string MoveFileBeside(const std::string& source, const std::string& folder, const std::string& name,
                           const std::string& trustedRoot = {});

// Puts `source` in the place of `destination` so that at every moment either the old or the new
// file is there: a rename where both lie on one file system; otherwise a copy into a temporary file
// beside the destination, flushed to disk and renamed over it, after which the source is deleted.
// The new file takes the permission bits (and, for root, the owner) of the file it replaces.
// Missing folders of the destination are created. Answers the size of the file in place; 0 and
// nothing done when the source is not an existing file or both are the same text. Failures raise
// platform::Exception "Failed to copy <source> to <destination>" (the destination is then as it
// was) or "Cannot delete <source> (code: <errno>)".
std::int64_t MoveFileReplacing(const std::string& source, const std::string& destination);

}  // namespace z5
