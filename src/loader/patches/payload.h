#pragma once
// The bytes a rule writes: its hex list, then at most one typed value computed
// from an expression, little-endian.

#include <cstdint>
#include <string>
#include <vector>

#include "loader/patches/patch_document.h"

namespace ks::patch {

struct Payload {
    std::vector<uint8_t> bytes;
    std::string error; // why the rule must fail; empty when the bytes are sound
    bool ok() const { return error.empty(); }
};

// Variables are substituted into the hex list and the expressions. A bad hex
// token, a typed value that is not a string, an expression that fails, or a
// value the width cannot hold (not finite, outside [-2^63, 2^64), beyond a
// float's range) gives an error and no bytes.
Payload BuildPayload(const RuleWrite& write, const Variables& variables);

} // namespace ks::patch
