#pragma once

// Models of the corpus entries whose answer is the order the console's
// 64-lane wave gives its memory accesses (writes before reads, clears
// before atomics, one arm of an if/else before the other): the output
// buffer's words for 64-lane waves, from the entry's data.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"

namespace ks::test::corpus {

using OutputModel = std::function<void(const CorpusData&, std::vector<std::uint32_t>& out)>;

/// By source stem.
const std::map<std::string, OutputModel>& MemoryOrderEntries();

} // namespace ks::test::corpus
