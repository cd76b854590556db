// SHA-256 of images and module files, computed by libcrypto (which uses the
// CPU's SHA instructions where present).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;  // libcrypto's digest context

namespace ks {

class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void reset();
    void update(const void* data, size_t length);
    // The digest of everything given since the last reset; starts over afterwards.
    std::array<uint8_t, 32> finalize();
    // finalize() as 64 lower-case hexadecimal digits.
    std::string hex_digest();

    static std::string hash_bytes(const void* data, size_t length);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

} // namespace ks
