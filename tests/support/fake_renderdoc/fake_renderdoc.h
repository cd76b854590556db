// A stand-in for RenderDoc's library (librenderdoc.so) that records every call
// made through its interface, one line each ("GetAPI 10600",
// "SetCaptureKeys null 0", "UnloadCrashHandler",
// "SetCaptureFilePathTemplate <path>", "StartFrameCapture all",
// "EndFrameCapture all"), and with KS_FAKE_RENDERDOC_ECHO set also prints
// each on standard error as "fake renderdoc: <line>" (for a runtime started
// as a child with LD_LIBRARY_PATH at FakeRenderDocFolder()). The bare
// variant has no RENDERDOC_GetAPI.
//
//   ASSERT_TRUE(ks::test::PreloadFakeRenderDoc());   // "already loaded"
//   VideoCore::LoadRenderDoc();
//   EXPECT_EQ(ks::test::FakeRenderDocCalls()[0], "GetAPI 10600");
#pragma once

#include <string>
#include <vector>

namespace ks::test {

/// Folders holding the recording library and the bare one (each file is
/// librenderdoc.so), for LD_LIBRARY_PATH of a child process.
std::string FakeRenderDocFolder();
std::string BareRenderDocFolder();

/// Loads the recording (or bare) library into this process.
bool PreloadFakeRenderDoc();
bool PreloadBareRenderDoc();

/// The calls recorded so far; empty when no librenderdoc.so is loaded.
std::vector<std::string> FakeRenderDocCalls();

} // namespace ks::test
