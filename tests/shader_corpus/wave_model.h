#pragma once

// What the corpus's wave-wide entries (glsl/wave_*.comp) write, computed on
// the CPU for waves of a given width. Their results depend on the width: the
// native run on the host's subgroups must give the model's answer for the
// host's width, and RADV's code through the recompiler the answer for the
// console's 64-lane waves.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "corpus.h"

namespace ks::test::corpus {

struct WaveModelResult {
    /// The storage buffers' words by binding (empty for uniform ones).
    std::vector<std::vector<std::uint32_t>> buffers;
    /// Word ranges [first, end) of binding 2 whose order depends on the
    /// order in which the waves sharing a counter ran: compared as sorted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unordered;
};

/// The model's result for `shader` run on waves of `lanes` lanes (a power of
/// two dividing the workgroup), or nothing for an entry without a model.
std::optional<WaveModelResult> ModelWaveEntry(const CorpusShader& shader, const CorpusData& data,
                                              std::uint32_t lanes);

/// Whether `words` fits the model: equal word for word, the unordered
/// ranges as multisets. Gives the first word that does not in *word.
bool FitsModel(const WaveModelResult& model, std::size_t binding,
               const std::vector<std::uint32_t>& words, std::uint32_t* word);

} // namespace ks::test::corpus
