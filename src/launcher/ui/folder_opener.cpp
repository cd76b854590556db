#include "launcher/ui/folder_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ks {

bool OpenFolderInFileManager(const std::filesystem::path& folder, std::string* error) {
    std::string program = "xdg-open";
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        if (error != nullptr) *error = std::strerror(rc);
        return false;
    }
    // The opener may outlive this call (it can wait for the file manager);
    // its exit status is collected here so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace ks
