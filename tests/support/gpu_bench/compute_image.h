#pragma once

// Tiny images for compute jobs: a 2D image (or 2D array) filled from host
// texels, in the General layout, with its view; and a nearest, clamped
// sampler.

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu_device.h"

namespace ks::test {

struct ImageDesc {
    vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t layers = 1;
    /// Texel bytes, layer after layer, rows packed.
    std::span<const std::byte> texels;
    /// Bound as a storage image (else sampled).
    bool storage = false;
    /// The view's component mapping (sampled images).
    vk::ComponentMapping components{};
};

class DeviceImage {
public:
    DeviceImage(GpuDevice& gpu, const ImageDesc& desc);
    ~DeviceImage();
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    vk::ImageView View() const {
        return view_;
    }

    /// Copies every layer's texels back (rows packed, layer after layer);
    /// `out` holds at least the bytes the image was created from.
    void ReadTexels(std::span<std::byte> out);

private:
    GpuDevice& gpu_;
    ImageDesc desc_;
    vk::Image image_;
    vk::DeviceMemory memory_;
    vk::ImageView view_;
};

class NearestSampler {
public:
    explicit NearestSampler(GpuDevice& gpu);
    ~NearestSampler();
    NearestSampler(const NearestSampler&) = delete;
    NearestSampler& operator=(const NearestSampler&) = delete;

    vk::Sampler Handle() const {
        return sampler_;
    }

private:
    GpuDevice& gpu_;
    vk::Sampler sampler_;
};

} // namespace ks::test
