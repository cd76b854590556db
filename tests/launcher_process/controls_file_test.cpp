// The controls file: its exact text, bindings that could break the reader's
// lines, and writes that fail or repeat.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/controls_file.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

// How the text starts with default settings, up to the first binding. Tests with other mouse
// settings write these lines out themselves.
constexpr const char* kHeader =
    "# Kestrane Control & Mouse Settings\n"
    "mouse_look=1\n"
    "mouse_invert_y=0\n"
    "mouse_sensitivity=1.00\n"
    "\n"
    "# Key & Mouse Bindings\n";

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The ids are in byte order, where digits come before letters: l3 precedes left, and r3 precedes
// right.
TEST(ControlsFile, DefaultSettingsGiveEveryActionByIdOrder) {
  EXPECT_EQ(ControlsFileText(LauncherConfig().controls),
            std::string(kHeader) +
                "key.circle=Left Ctrl,Mouse Left\n"
                "key.cross=Space\n"
                "key.down=3,Wheel Down\n"
                "key.l1=X,Mouse X2\n"
                "key.l2=R,Mouse Right\n"
                "key.l3=Z\n"
                "key.left=4\n"
                "key.move_down=S\n"
                "key.move_left=A\n"
                "key.move_right=D\n"
                "key.move_up=W\n"
                "key.options=Return,Escape\n"
                "key.r1=Left Shift\n"
                "key.r2=E,Mouse X1\n"
                "key.r3=C,Mouse Middle\n"
                "key.right=2\n"
                "key.square=F\n"
                "key.touchpad=Tab\n"
                "key.triangle=Q\n"
                "key.up=1,Wheel Up\n");
}

struct TextCase {
  const char* name;
  bool mouse_look;
  bool invert_y;
  float sensitivity;
  // Replaces the default bindings as a whole, so the expected text has lines for these ids alone.
  KeyBindingMap bindings;
  std::string expect;  // the text after the header's first line
};

TEST(ControlsFile, MouseSettingsAndBindingForms) {
  const std::string tail = "\n# Key & Mouse Bindings\n";
  // Too long for any line the file may hold, so its binding must be left out.
  const std::string long_name(600, 'K');
  // An empty slot is skipped without a stray comma, but an id with both slots empty keeps its
  // line, as in key.r1=. An id with an equals sign, line break or zero byte loses its whole line,
  // while a bad key name loses just its slot: l1 keeps Mouse X2. The length limit counts the
  // prefix: "key.r2=" is 7 bytes, so 504 more make 511 and stay, and 505 make 512 and the r3 line
  // is dropped.
  const TextCase cases[] = {
      {"sensitivity 0.5, switches flipped", false, true, 0.5f, {},
       "mouse_look=0\nmouse_invert_y=1\nmouse_sensitivity=0.50\n" + tail},
      {"sensitivity 1 and rounding", true, false, 2.345f, {},
       "mouse_look=1\nmouse_invert_y=0\nmouse_sensitivity=2.35\n" + tail},
      {"one or no binding, unknown id kept", true, false, 1.0f,
       {{"cross", {"", "Space"}}, {"l1", {"X", ""}}, {"r1", {"", ""}}, {"zz_unknown", {"F9", "F10"}}},
       "mouse_look=1\nmouse_invert_y=0\nmouse_sensitivity=1.00\n" + tail +
           "key.cross=Space\nkey.l1=X\nkey.r1=\nkey.zz_unknown=F9,F10\n"},
      {"ids and names that would make lines of their own", true, false, 1.0f,
       {{"a=b", {"X", ""}},
        {"cross\nmouse_look", {"X", ""}},
        {"l1", {"X\nmouse_look=0", "Mouse X2"}},
        {"l2", {"R", "Y\r"}},
        {std::string("l3\0x", 4), {"Z", ""}},
        {"options", {std::string("Ret\0urn", 7), ""}},
        {"r1", {long_name, ""}},
        {"r2", {std::string(504, 'L'), ""}},  // a line of 511 bytes, the longest read
        {"r3", {std::string(505, 'L'), ""}},
        {"up", {"=", "ünï"}}},
       "mouse_look=1\nmouse_invert_y=0\nmouse_sensitivity=1.00\n" + tail +
           "key.l1=Mouse X2\nkey.l2=R\nkey.options=\nkey.r2=" + std::string(504, 'L') + "\nkey.up==,ünï\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControlsConfig controls;
    controls.mouse_look = c.mouse_look;
    controls.mouse_invert_y = c.invert_y;
    controls.mouse_sensitivity = c.sensitivity;
    controls.key_bindings = c.bindings;
    EXPECT_EQ(ControlsFileText(controls), "# Kestrane Control & Mouse Settings\n" + c.expect);
  }
}

TEST(ControlsFile, WrittenWholeAndIdenticalOnASecondWrite) {
  testing::TempDir dir("ks_controls");
  const auto path = dir.path() / "kestrane.ini";
  dir.Write("kestrane.ini", std::string(10000, 'o'));  // longer than the new text: nothing of it may remain
  LauncherConfig config;
  ASSERT_TRUE(WriteKestraneIni(config, path));
  // Kept so that the second write can be compared with it byte for byte; a writer that appended
  // would give a longer file.
  const std::string first = ReadFile(path);
  EXPECT_EQ(first, ControlsFileText(config.controls));
  ASSERT_TRUE(WriteKestraneIni(config, path));
  EXPECT_EQ(ReadFile(path), first);
}

TEST(ControlsFile, AFolderThatCannotTakeItGivesFalseAndKeepsTheOldFile) {
  testing::TempDir dir("ks_controls");
  const LauncherConfig config;
  // A missing folder, and a path that is a folder.
  EXPECT_FALSE(WriteKestraneIni(config, dir.path() / "missing" / "kestrane.ini"));
  // Takes the file's own name with a folder, so the parent exists and can be written to but the
  // target cannot be replaced by a file.
  std::filesystem::create_directory(dir.path() / "kestrane.ini");
  std::string error;
  EXPECT_FALSE(WriteKestraneIni(config, dir.path() / "kestrane.ini", &error));
  EXPECT_EQ(error, "it is a folder");
  // A folder without write permission (root may write anyway).
  const auto locked = dir.path() / "locked";
  std::filesystem::create_directory(locked);
  dir.Write("locked/kestrane.ini", "old\n");
  // Read and search permission without write: the old file can still be opened, but no entry can
  // be created or renamed beside it. The file's own mode is not changed, so the refusal expected
  // below comes from the folder.
  chmod(locked.c_str(), 0555);
  if (geteuid() != 0) {
    // EXPECT and not ASSERT, so that a failure still reaches the chmod at the end.
    EXPECT_FALSE(WriteKestraneIni(config, locked / "kestrane.ini"));
    EXPECT_EQ(ReadFile(locked / "kestrane.ini"), "old\n");
  }
  // Deleting a file needs write permission on its folder, so without this an ordinary user could
  // not remove the temporary folder's contents afterwards.
  chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace ks
