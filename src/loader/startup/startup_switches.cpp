/*
 * Fills StartupSwitches by expanding startup_switches.def, the same table that declares its
 * fields, into one ReadSwitch call per row. Each row brings a variable, a fallback and the
 * SwitchTest its value must pass. KS_PATCH_SSE4A is read separately because it has three outcomes,
 * not two.
 */
#include "loader/startup/startup_switches.h"

#include <cstdlib>
#include <cstring>

namespace ks {
namespace {

enum class SwitchTest { Exactly1, SetNot0, First1, First0 };

bool Passes(const char* value, SwitchTest test) {
  switch (test) {
    case SwitchTest::Exactly1:
      return std::strcmp(value, "1") == 0;
    case SwitchTest::SetNot0:
      // Only the first character counts: "off" passes and "01" does not.
      return value[0] != '0';
    case SwitchTest::First1:
      return value[0] == '1';
    case SwitchTest::First0:
      return value[0] == '0';
  }
  return false;
}

bool ReadSwitch(const EnvLookup& env, const char* var, const char* fallback, SwitchTest test) {
  const char* value = env(var);
  if (!value && fallback) value = env(fallback);
  return value && Passes(value, test);
}

}  // namespace

StartupSwitches ReadStartupSwitches(const EnvLookup& lookup) {
  // Calling an empty std::function would throw, so getenv takes its place.
  const EnvLookup env = lookup ? lookup : EnvLookup([](const char* n) { return std::getenv(n); });
  StartupSwitches s;
#define KS_STARTUP_SWITCH(field, var, fallback, test) \
  s.field = ReadSwitch(env, var, fallback, SwitchTest::test);
#include "loader/startup/startup_switches.def"
#undef KS_STARTUP_SWITCH
  // Values other than exactly "0" or "1" leave the mode at Auto.
  if (const char* v = env("KS_PATCH_SSE4A")) {
    if (std::strcmp(v, "0") == 0) s.sse4a = Sse4aMode::Off;
    if (std::strcmp(v, "1") == 0) s.sse4a = Sse4aMode::Force;
  }
  return s;
}

}  // namespace ks
