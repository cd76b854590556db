// The runtime's stand-in: reports how it was started, then follows its
// script (see fake_runtime_files.h).
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// write may take only part of the bytes, so this loops until all are out. It bypasses stdio
// buffering, so output is already delivered when a later step hangs or raises a signal. A failed
// write ends the process with code 3.
void WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<size_t>(n);
    }
}

// Whole-file write through a rename, so a reader never sees part of it.
void Publish(const std::string& name, const std::string& text) {
    const std::string temp = name + ".part";
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // rename.
    std::ofstream(temp, std::ios::binary) << text;
    std::filesystem::rename(temp, name);
}

// Two digits make one byte: "0a41" gives a newline and an A. An odd last digit is dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Groups units into chunks of up to 64 KiB to save system calls. For 70000 one-byte units that is
// one chunk of 65536 and then 4464 single writes.
void WriteRepeated(const std::string& unit, long long count) {
    constexpr size_t kChunk = 1 << 16;
    std::string chunk;
    while (chunk.size() + unit.size() <= kChunk) chunk += unit;
    const long long per_chunk = static_cast<long long>(chunk.size() / unit.size());
    for (; count >= per_chunk; count -= per_chunk) WriteAll(chunk);
    for (; count > 0; --count) WriteAll(unit);
}

}  // namespace

// The report is published before the script runs, so a test can read the pid even if a step never
// returns.
int main(int argc, char** argv) {
    nlohmann::json report;
    report["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);
    report["env"] = nlohmann::json::object();
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const size_t equals = entry.find('=');
        // Splits at the first equals sign, so A=b=c gives A the value "b=c".
        report["env"][entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    report["cwd"] = std::filesystem::current_path().string();
    report["pid"] = static_cast<int>(getpid());
    // Replacement characters keep the report valid whatever the arguments hold.
    Publish("fake_runtime.report", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    // Read from the working folder. Without a script the loop does not run and the exit code is 0.
    std::ifstream script("fake_runtime.script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream step(line);
        std::string what;
        step >> what;
        if (what == "write") {
            std::string hex;
            step >> hex;
            WriteAll(FromHex(hex));
        } else if (what == "lines") {
            long long count = 0;
            std::string text;
            step >> count;
            std::getline(step >> std::ws, text);
            WriteRepeated(text + "\n", count);
        } else if (what == "bytes") {
            long long count = 0;
            char ch = 'x';
            // With no character given, ch stays x.
            step >> count >> ch;
            WriteRepeated(std::string(1, ch), count);
        } else if (what == "cat") {
            std::string path;
            std::getline(step >> std::ws, path);
            std::ifstream file(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            WriteAll(bytes.str());
        } else if (what == "await") {
            // The test writes the file once it has seen what it must see;
            // one that never does ends the stand-in after two minutes.
            std::string path;
            std::getline(step >> std::ws, path);
            // Checks every 5 ms. When the time runs out, the script goes on to its next line, as
            // it does when the file appears.
            for (int waited_ms = 0; waited_ms < 120000 && access(path.c_str(), F_OK) != 0; waited_ms += 5) usleep(5000);
        } else if (what == "sleep") {
            int ms = 0;
            step >> ms;
            usleep(static_cast<useconds_t>(ms) * 1000);
        } else if (what == "grandchild") {
            // The child never returns to the script. It keeps the inherited standard output open
            // until a signal ends it, even after this process has gone.
            const pid_t pid = fork();
            if (pid == 0) {
                while (true) pause();
            }
            Publish("fake_runtime.grandchild", std::to_string(pid));
        } else if (what == "append") {
            std::string path, text;
            step >> path;
            std::getline(step >> std::ws, text);
            std::ofstream(path, std::ios::app) << text << "\n";
        } else if (what == "raise") {
            int signal_number = 0;
            step >> signal_number;
            // An ignored signal stays ignored across exec, so the default action is restored
            // first.
            std::signal(signal_number, SIG_DFL);
            std::raise(signal_number);
        } else if (what == "hang") {
            while (true) pause();
        } else if (what == "exit") {
            int code = 0;
            step >> code;
            // Lines after this one are not run.
            return code;
        }
    }
    return 0;
}
