#pragma once
// The red-zone corpus: compiler-made functions in one shared object, laid
// out as a loaded image, with the compiler's own account of its jump tables.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ks::test {

struct CorpusJumpTable {
    std::string function;          // the function that dispatches through it
    uint64_t table = 0;            // image offset of the table
    std::vector<uint64_t> targets; // image offsets, sorted, distinct
};

struct RedZoneCorpus {
    std::vector<uint8_t> image;       // every loadable segment at its offset
    uint64_t code_offset = 0;         // the executable segment
    uint64_t code_size = 0;
    std::map<std::string, uint64_t> functions; // name -> image offset
    std::vector<CorpusJumpTable> jump_tables;  // from the assembly listing
};

// Signature of every corpus function but corpus_helper, whose address the
// callers expect in p[0]: long f(long a, long b, long* p) with p[0..15].
using CorpusFunction = long (*)(long, long, long*);
inline constexpr size_t kCorpusTableLongs = 16;

const RedZoneCorpus& red_zone_corpus();

} // namespace ks::test
