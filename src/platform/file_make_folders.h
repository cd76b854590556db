#pragma once
// Making the folders the user's files go in, as the writers of those files
// make the files (file_write_rule.h): a folder the superuser makes in
// another user's folder is that user's, so the user's own next run can
// write in it.

#include <filesystem>
#include <system_error>

namespace ks::platform {

// Makes `folder` and every folder on the way to it that is not there
// (permission bits 0777 less the umask, as mkdir gives). Nothing when it is
// there already (a link to a folder counts). The system's error of the
// first folder that cannot be made, or EEXIST/ENOTDIR when something that
// is no folder is in the way (a link that leads nowhere among them).
std::error_code MakeFolders(const std::filesystem::path& folder);

}  // namespace ks::platform
