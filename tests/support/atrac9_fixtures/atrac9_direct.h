#pragma once
// Decoding ATRAC9 superframes with libavcodec directly, as the reference the
// decoder calls are compared against.

#include <cstdint>
#include <optional>
#include <vector>

struct AVCodecContext;

namespace dovo4::runtime::ajm_test {

// Planar float samples of one superframe (channel-major), or nothing when
// libavcodec refuses the configuration or the bytes.
struct DirectDecode {
    int channels = 0;
    int samples = 0; // per channel
    std::vector<float> planar;
};
class Atrac9Direct {
public:
    Atrac9Direct(const uint8_t config[4], int superframe_bytes);
    ~Atrac9Direct();
    Atrac9Direct(const Atrac9Direct&) = delete;
    Atrac9Direct& operator=(const Atrac9Direct&) = delete;
    bool opened() const { return context_ != nullptr; }
    std::optional<DirectDecode> decode(const uint8_t* superframe);

private:
    AVCodecContext* context_ = nullptr;
    int superframe_bytes_ = 0;
};

} // namespace dovo4::runtime::ajm_test
