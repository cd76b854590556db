/*
 * Builds the corpus from three byte ranges linked into the program: a shared object, its assembly
 * listing and its symbol list. The segments come first, because the executable range found there
 * decides which symbols count as functions. The unfiltered symbol map then resolves the labels of
 * the listing's jump tables, which the function filter would drop. The result is made on first use
 * and shared by later callers.
 */
#include "red_zone_corpus.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#define KS_CORPUS_FILE(kind)                                            \
    extern "C" const char ks_red_zone_corpus_##kind##_start[];          \
    extern "C" const char ks_red_zone_corpus_##kind##_end[];
KS_CORPUS_FILE(so)
KS_CORPUS_FILE(s)
KS_CORPUS_FILE(sym)
#undef KS_CORPUS_FILE

namespace ks::test {
namespace {

void load_segments(RedZoneCorpus& c) {
    const char* file = ks_red_zone_corpus_so_start;
    const size_t file_size = ks_red_zone_corpus_so_end - file;
    Elf64_Ehdr eh;
    // Headers are copied out because a char array promises no alignment for ELF structures.
    std::memcpy(&eh, file, sizeof eh);
    uint64_t end = 0;
    std::vector<Elf64_Phdr> loads;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, file + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_offset + ph.p_filesz > file_size) throw std::runtime_error("corpus: bad segment");
        loads.push_back(ph);
        end = std::max<uint64_t>(end, ph.p_vaddr + ph.p_memsz);
        // With more than one executable segment, the last one would set the code range.
        if (ph.p_flags & PF_X) {
            c.code_offset = ph.p_vaddr;
            c.code_size = ph.p_memsz;
        }
    }
    // The image is indexed by virtual address. Zeroing it first supplies the bytes past p_filesz:
    // a segment at 0x3000 with 0x10 file bytes and 0x40 in memory keeps zeros from 0x3010 to
    // 0x303f.
    c.image.assign(end, 0);
    for (const Elf64_Phdr& ph : loads)
        std::memcpy(c.image.data() + ph.p_vaddr, file + ph.p_offset, ph.p_filesz);
}

// nm lines: "<hex address> <type> <name>".
std::map<std::string, uint64_t> read_symbols(std::string_view text) {
    std::map<std::string, uint64_t> symbols;
    std::istringstream in{std::string(text)};
    // Fields are split at white space, not at line ends, so each symbol needs all three of them.
    std::string address, type, name;
    while (in >> address >> type >> name) symbols[name] = std::stoull(address, nullptr, 16);
    return symbols;
}

// Tables in the listing: a ".Ln:" line followed by ".long .Lm-.Ln" lines;
// the dispatching function is the one whose code loads the table's address.
std::vector<CorpusJumpTable> read_tables(std::string_view text,
                                         const std::map<std::string, uint64_t>& symbols) {
    const std::regex function_line(R"(^([A-Za-z_][A-Za-z0-9_]*):$)");
    const std::regex label_line(R"(^(\.L[0-9]+):$)");
    const std::regex entry_line(R"(^\s+\.long\s+(\.L[0-9]+)-(\.L[0-9]+)$)");
    const std::regex table_load(R"(leaq\s+(\.L[0-9]+)\(%rip\))");
    std::map<std::string, std::string> loader_of;
    std::vector<CorpusJumpTable> tables;
    std::istringstream in{std::string(text)};
    std::string line, function, label;
    std::smatch m;
    CorpusJumpTable* open = nullptr;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, function_line)) function = m[1];
        if (std::regex_search(line, m, table_load)) loader_of[m[1]] = function;
        if (std::regex_match(line, m, label_line)) {
            label = m[1];
            // A label alone makes no table; the first matching entry line does.
            open = nullptr;
            continue;
        }
        // Entries count when they are relative to the label just read, which tells table slots
        // from other .long data.
        if (std::regex_match(line, m, entry_line) && m[2] == label) {
            if (!open) {
                // The function field holds the table's label for now. The final loop swaps it for
                // the loading function, since a table may be listed before the code that loads it.
                tables.push_back({label, symbols.at(label), {}});
                open = &tables.back();
            }
            open->targets.push_back(symbols.at(m[1]));
            continue;
        }
        open = nullptr;
    }
    for (CorpusJumpTable& t : tables) {
        t.function = loader_of.at(t.function);
        std::sort(t.targets.begin(), t.targets.end());
        // Several slots can share a target: 0x40, 0x20, 0x40 ends up as 0x20, 0x40.
        t.targets.erase(std::unique(t.targets.begin(), t.targets.end()), t.targets.end());
    }
    return tables;
}

RedZoneCorpus load() {
    RedZoneCorpus c;
    load_segments(c);
    const auto symbols = read_symbols({ks_red_zone_corpus_sym_start,
                                       size_t(ks_red_zone_corpus_sym_end - ks_red_zone_corpus_sym_start)});
    // This filter lets corpus_helper through, so callers that run the functions must skip it
    // because of its different signature.
    for (const auto& [name, address] : symbols)
        if (name[0] != '.' && name[0] != '_' && address >= c.code_offset &&
            address < c.code_offset + c.code_size)
            c.functions[name] = address;
    c.jump_tables = read_tables({ks_red_zone_corpus_s_start,
                                 size_t(ks_red_zone_corpus_s_end - ks_red_zone_corpus_s_start)},
                                symbols);
    return c;
}

} // namespace

const RedZoneCorpus& red_zone_corpus() {
    // Initialization is thread-safe, and if load throws, the next call tries again.
    static const RedZoneCorpus corpus = load();
    return corpus;
}

} // namespace ks::test
