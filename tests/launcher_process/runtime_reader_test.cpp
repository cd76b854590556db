// The controls file as the runtime reads it: every binding the launcher
// writes arrives as the key it names, and bindings made to smuggle lines in
// change nothing else.
#include <SDL3/SDL_scancode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/controls_file.h"
#include "runtime/pad/pad_bindings.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

using namespace dovo4::runtime::pad;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// What one pass through the file leaves: the bindings after the read and whatever the reader
// printed meanwhile. Both are held by value, since the folder with the file is gone once
// ReadAsTheRuntime returns.
struct ReadBack {
  Bindings bindings;
  std::string printed;
};

// Uses EXPECT, not ASSERT, because ASSERT macros can only return from a void function; after a
// failed write the read is still tried.
ReadBack ReadAsTheRuntime(const LauncherConfig& config) {
  testing::TempDir dir("ks_controls_read");
  const auto path = dir.path() / "kestrane.ini";
  EXPECT_TRUE(WriteKestraneIni(config, path));
  ReadBack back;
  // Must come before the read: an input the file leaves out keeps what is set here.
  bind_defaults(back.bindings);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(read_controls_file(path.c_str(), back.bindings, false));
  std::fflush(stdout);
  back.printed = ::testing::internal::GetCapturedStdout();
  return back;
}

// The two pointers select the vector's range constructor, so only the first key_count entries are
// compared, in their stored order.
std::vector<int32_t> KeysOf(const Bindings& bindings, PadInput input) {
  const Binding& binding = bindings.inputs[index_of(input)];
  return {binding.keys, binding.keys + binding.key_count};
}

TEST(ControlsFileReadByTheRuntime, DefaultBindingsArriveAsTheirKeys) {
  LauncherConfig config;
  // A default config reads back as 1 in the test below, so the 0 expected here has to come from
  // the file.
  config.controls.mouse_look = false;
  config.controls.mouse_invert_y = true;
  config.controls.mouse_sensitivity = 2.5f;
  const ReadBack back = ReadAsTheRuntime(config);
  EXPECT_EQ(back.printed, "") << "no unknown input or key";
  EXPECT_EQ(back.bindings.mouse.look, 0);
  EXPECT_EQ(back.bindings.mouse.invert_y, 1);
  EXPECT_FLOAT_EQ(back.bindings.mouse.sensitivity, 2.5f);
  EXPECT_THAT(KeysOf(back.bindings, PadInput::circle), ElementsAre(SDL_SCANCODE_LCTRL, kMouseLeft));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::cross), ElementsAre(SDL_SCANCODE_SPACE));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::options), ElementsAre(SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::up), ElementsAre(SDL_SCANCODE_1, kWheelUp));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::move_up), ElementsAre(SDL_SCANCODE_W));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::r3), ElementsAre(SDL_SCANCODE_C, kMouseMiddle));
}

TEST(ControlsFileReadByTheRuntime, HostileBindingsAddNoLines) {
  LauncherConfig config;
  KeyBindingMap& map = config.controls.key_bindings;
  // Written raw, this would be three lines, turning mouse_look off and binding circle to F12. The
  // primary is dropped whole, leaving X alone.
  map["cross"] = {"Space\nmouse_look=0\nkey.circle=F12", "X"};
  // Here the line break sits in the input's name: written raw, its second line would be key.l2=Q.
  map["l1=Z\nkey.l2"] = {"Q", ""};
  std::string too_long(505, 'Q');  // with "key.r1=" and ",F1" past the longest line: left out
  too_long.append(",F1");
  // The line would take 7 + 505 + 3 = 515 characters, so r1 stays on Left Shift.
  map["r1"] = {too_long, ""};
  // An empty primary must not hide the secondary or leave a blank key: G becomes the first and
  // only one.
  map["square"] = {"", "G"};
  const ReadBack back = ReadAsTheRuntime(config);
  EXPECT_EQ(back.bindings.mouse.look, 1);
  EXPECT_THAT(KeysOf(back.bindings, PadInput::cross), ElementsAre(SDL_SCANCODE_X));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::circle), ElementsAre(SDL_SCANCODE_LCTRL, kMouseLeft));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::l2), ElementsAre(SDL_SCANCODE_R, kMouseRight));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::r1), ElementsAre(SDL_SCANCODE_LSHIFT));
  EXPECT_THAT(KeysOf(back.bindings, PadInput::square), ElementsAre(SDL_SCANCODE_G));
  // The circle check shows F12 was not bound; this shows the reader did not report it either.
  EXPECT_THAT(back.printed, Not(HasSubstr("F12")));
}

}  // namespace
}  // namespace ks
