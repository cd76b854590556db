// A stand-in for the runtime, for tests of what starts it.
//
// `ks_fake_runtime` (path: KS_FAKE_RUNTIME) writes, in its working folder:
// - "fake_runtime.report": JSON {"argv": [...], "env": {name: value},
//   "cwd": "...", "pid": n}, written through a temporary file and a rename
//   before anything else, so a test that sees it can read it whole;
// then runs "fake_runtime.script" from the same folder, one step a line:
// - "write <hex>"        the bytes to standard output, in one write
// - "lines <n> <text>"   n lines "<text>\n", written in large chunks
// - "bytes <n> <char>"   n copies of one character, no line end
// - "cat <path>"         the bytes of that file (relative to the working
//                        folder) to standard output
// - "await <path>"       pause until that file exists (relative to the
//                        working folder; the test writes it once it has
//                        seen the state it needs), two minutes at most
// - "sleep <ms>"         pause
// - "grandchild"         start a process that sleeps until killed and write
//                        its pid to "fake_runtime.grandchild" (same way)
// - "append <path> <text>"  the text and a line break at the end of that
//                        file (relative to the working folder)
// - "raise <signal>"     end by that signal (number), its default action
// - "hang"               sleep until killed
// - "exit <code>"        end with that code
// Without a script it exits 0 after the report.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace ks::test {

inline constexpr const char* kFakeRuntimeReport = "fake_runtime.report";
inline constexpr const char* kFakeRuntimeScript = "fake_runtime.script";
inline constexpr const char* kFakeRuntimeGrandchild = "fake_runtime.grandchild";
// The file a script's "await fake_runtime.go" step waits for.
inline constexpr const char* kFakeRuntimeGo = "fake_runtime.go";

// Writes the script into `folder`.
void WriteFakeRuntimeScript(const std::filesystem::path& folder, const std::vector<std::string>& steps);
// The "write" step for these bytes.
std::string FakeRuntimeWrite(const std::string& bytes);
// The step that holds the stand-in where it is (running, with what it wrote
// so far) until LetFakeRuntimeGoOn is called for its folder.
inline const std::string kFakeRuntimeAwaitGo = std::string("await ") + kFakeRuntimeGo;
void LetFakeRuntimeGoOn(const std::filesystem::path& folder);
// Waits up to `timeout_ms` for `file` in `folder` and returns its text, or
// empty when it never came.
std::string WaitForFile(const std::filesystem::path& file, int timeout_ms);
// The report in `folder`, or null when none came within `timeout_ms`.
nlohmann::json WaitForReport(const std::filesystem::path& folder, int timeout_ms = 60000);
// Whether process `pid` is gone (no such process, or a zombie).
bool ProcessGone(int pid);
// Waits up to `timeout_ms` until ProcessGone(pid).
bool WaitProcessGone(int pid, int timeout_ms);

}  // namespace ks::test
