/*
 * Accepts ASCII characters from a fixed list, whatever the locale, so dots, slashes, spaces and
 * non-ASCII bytes are refused, and ".." with them.
 */
#include "loader/startup/folder_name.h"

namespace ks {
namespace {

constexpr size_t kMaxFolderName = 15;

}  // namespace

bool IsSafeFolderName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFolderName) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace ks
