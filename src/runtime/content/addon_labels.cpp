// Add-on labels from the folders below the user folder and KS_DLC_DIR.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "runtime/content/app_content.h"

namespace dovo4::runtime::content {
namespace {

constexpr size_t kMaxPathLength = 4095;

bool is_hidden(const char* name) { return name[0] == '.'; }

// The entries of a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void collect_from(const std::string& folder, std::vector<std::string>& labels) {
    for (const std::string& name : folder_entries(folder)) {
        if (labels.size() >= kMaxAddonLabels) return;
        if (is_hidden(name.c_str()) || name.size() > kMaxLabelLength) continue;
        const std::string path = folder + "/" + name;
        if (path.size() > kMaxPathLength || !is_folder(path)) continue;
        if (std::find(labels.begin(), labels.end(), name) != labels.end()) continue;
        labels.push_back(name);
    }
}

}  // namespace

std::vector<std::string> collect_addon_labels(const std::string& user_dir, const char* dlc_dir) {
    std::vector<std::string> labels;
    const std::string addcont = user_dir + "/addcont";
    for (const std::string& group : folder_entries(addcont))
        if (!is_hidden(group.c_str())) collect_from(addcont + "/" + group, labels);
    if (dlc_dir && *dlc_dir) collect_from(dlc_dir, labels);
    return labels;
}

}  // namespace dovo4::runtime::content
