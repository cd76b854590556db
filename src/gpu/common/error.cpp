#include "gpu/common/error.h"

#include <cerrno>
#include <cstring>

namespace Common {

std::string NativeErrorToString(int code) {
    // strerrordesc_np gives the English text regardless of the process's locale.
    const char* text = strerrordesc_np(code);
    if (text == nullptr) {
        return "(FormatMessageA failed to format error)";
    }
    return text;
}

std::string GetLastErrorMsg() {
    return NativeErrorToString(errno);
}

} // namespace Common
