/*
 * Lays out a param.sfo image in memory as a 20-byte header, one 16-byte table row per entry, the
 * key names and then the values. Keys and values are gathered in separate buffers while the rows
 * are filled, because each row stores offsets into them. The header comes last, once the sizes are
 * known. Entries keep the caller's order.
 */
#include "param_sfo.h"

#include "tools/ks_prepare/byte_order.h"

namespace ks::testing {

std::vector<uint8_t> build_param_sfo(const std::vector<SfoEntry>& entries) {
    std::vector<uint8_t> keys, data;
    std::vector<uint8_t> table(16 * entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = table.data() + 16 * i;
        // The key's offset has two bytes, low byte first, so the key block has to stay below 64
        // KiB.
        e[0] = keys.size() & 0xFF;
        e[1] = keys.size() >> 8;
        keys.insert(keys.end(), entries[i].key.begin(), entries[i].key.end());
        keys.push_back(0);
        uint32_t length = 0;
        if (const auto* text = std::get_if<std::string>(&entries[i].value)) {
            e[2] = 0x04; e[3] = 0x02;
            length = static_cast<uint32_t>(text->size() + 1);
            // Rounds up to a multiple of four, so later values stay aligned: "01.09" has length 6
            // with its NUL, takes 8 bytes and gets three zeros.
            const uint32_t max_length = (length + 3) & ~3u;
            write_u32_le(e + 8, max_length);
            write_u32_le(e + 12, static_cast<uint32_t>(data.size()));
            data.insert(data.end(), text->begin(), text->end());
            data.resize(data.size() + (max_length - text->size()), 0);
        } else {
            e[2] = 0x04; e[3] = 0x04;
            length = 4;
            write_u32_le(e + 8, 4);
            write_u32_le(e + 12, static_cast<uint32_t>(data.size()));
            data.resize(data.size() + 4);
            write_u32_le(data.data() + data.size() - 4, std::get<uint32_t>(entries[i].value));
        }
        write_u32_le(e + 4, length);
    }
    keys.resize((keys.size() + 3) & ~size_t(3), 0);
    std::vector<uint8_t> out(20, 0);
    out[1] = 'P'; out[2] = 'S'; out[3] = 'F';
    write_u32_le(out.data() + 4, 0x101);
    // With nine entries the keys start at 20 + 9 * 16 = 164.
    const uint32_t key_table = static_cast<uint32_t>(20 + table.size());
    write_u32_le(out.data() + 8, key_table);
    write_u32_le(out.data() + 12, static_cast<uint32_t>(key_table + keys.size()));
    write_u32_le(out.data() + 16, static_cast<uint32_t>(entries.size()));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace ks::testing
