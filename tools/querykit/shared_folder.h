#pragma once

#include <filesystem>

namespace cvqk {

// The suite's output and log folders are shared by every user of the practice's group: a folder
// made here (and each missing parent) is open to its owner and group and closed to others, and
// keeps the group and set-group-ID bit its parent passes on, so that the guide's group set-up holds
// for whoever runs first. Folders that exist are left as their owner set them. Raises
// std::system_error when a folder cannot be made.
//
//   MakeSharedFolder(settings.OutputFolder() + "A81001/");
//   WriteCsv(statement, settings.OutputFolder() + "A81001/result.csv");  // 0660 in a shared one
void MakeSharedFolder(const std::filesystem::path& folder);

// Modes of what the suite writes into those folders: results hold patient data and are readable by
// the group only (in a set-group-ID folder, platform/shared_folder.h, writable by it too); the log
// is appended to by every user of the group.
inline constexpr unsigned kSharedFolderMode = 0770;
inline constexpr unsigned kPatientDataFileMode = 0640;
inline constexpr unsigned kSharedLogFileMode = 0660;

}  // namespace cvqk
