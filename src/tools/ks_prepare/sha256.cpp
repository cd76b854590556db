/*
 * Wraps a libcrypto digest context that is created once and reused for successive messages. A
 * failed libcrypto call surfaces as an exception, and hex_digest and hash_bytes build on finalize.
 */
#include "tools/ks_prepare/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace ks {
namespace {

void check(int status) {
    if (status != 1) throw std::runtime_error("SHA-256 failed");
}

} // namespace

void SHA256::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    reset();
}

SHA256::~SHA256() = default;

void SHA256::reset() { check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr)); }

void SHA256::update(const void* data, size_t length) {
    // An empty update is skipped, so a null pointer with length 0 never reaches libcrypto.
    if (length) check(EVP_DigestUpdate(context_.get(), data, length));
}

std::array<uint8_t, 32> SHA256::finalize() {
    std::array<uint8_t, 32> out{};
    unsigned int written = 0;
    check(EVP_DigestFinal_ex(context_.get(), out.data(), &written));
    // A finished context needs a new init before it can take more data.
    reset();
    return out;
}

std::string SHA256::hex_digest() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : finalize()) {
        // High nibble first: 0xAF becomes "af".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string SHA256::hash_bytes(const void* data, size_t length) {
    SHA256 sha;
    sha.update(data, length);
    return sha.hex_digest();
}

} // namespace ks
