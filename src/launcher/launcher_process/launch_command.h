#pragma once
// The runtime's argument list as the launcher passes it, and the word quoting
// the POSIX display text and the logged custom command use.

#include <string>
#include <string_view>
#include <vector>

namespace ks {

struct LauncherConfig;

// argv of a generated start: `runtime`, the boot image "gamecore.so", the
// game folder (one argument, however it is spelled), the content profile,
// the patches choice, the user folder and "--timeout 0". Relative names are
// resolved by the runtime against its working folder, the launcher's.
std::vector<std::string> RuntimeArguments(const LauncherConfig& config, const std::string& runtime);

// `word` as one word of a POSIX command: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string QuoteWord(std::string_view word);

// The number forms of the environment: two decimals with a point.
std::string TwoDecimals(float value);

}  // namespace ks
