#include "fake_runtime/fake_runtime_files.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace ks::test {

void WriteFakeRuntimeScript(const std::filesystem::path& folder, const std::vector<std::string>& steps) {
    std::ofstream out(folder / kFakeRuntimeScript, std::ios::binary | std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
}

void LetFakeRuntimeGoOn(const std::filesystem::path& folder) {
    std::ofstream(folder / kFakeRuntimeGo, std::ios::binary | std::ios::trunc);
}

std::string FakeRuntimeWrite(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string step = "write ";
    for (const unsigned char byte : bytes) {
        // High digit first: byte 0x0A becomes "0a". The loop variable is unsigned so that bytes
        // from 0x80 up do not index below the table.
        step += kHex[byte >> 4];
        step += kHex[byte & 15];
    }
    return step;
}

std::string WaitForFile(const std::filesystem::path& file, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

nlohmann::json WaitForReport(const std::filesystem::path& folder, int timeout_ms) {
    const std::string text = WaitForFile(folder / kFakeRuntimeReport, timeout_ms);
    if (text.empty()) return nullptr;
    // With exceptions off, text that is not JSON gives a discarded value, which differs from the
    // null of a timeout.
    return nlohmann::json::parse(text, nullptr, false);
}

bool ProcessGone(int pid) {
    // Signal 0 just probes; a failure such as EPERM means the process exists.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold a ')', so the last one counts; in "7 (a)b) Z" the
    // state letter stands two characters after it.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool WaitProcessGone(int pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ks::test
