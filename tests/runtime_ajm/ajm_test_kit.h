/*
 * Gives the Ajm tests a fixture that opens one context, registers codec 1 on the fake decoder and
 * checks at the end that no decoder handle is left alive. An instance from create goes to
 * initialise or control for its configuration and then to run for decoding. Both job helpers write
 * one job into a local batch, start it, wait for it and read the answer from the sideband. A
 * refused start fails the test in control, while run hands it back in JobResult.
 */
#pragma once
// A context with ATRAC9 registered on the fake decoder, and jobs built with
// the library's own builders.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_atrac9.h"
#include "runtime/ajm/ajm.h"

namespace dovo4::runtime::ajm_test {

// Input whose frames of `frame_bytes` start with their number, from `first`.
inline std::vector<uint8_t> numbered_frames(int frames, int frame_bytes, int first = 0) {
    // The filler 0x5A keeps the rest of a frame distinct from its number. Numbers are cut to a
    // byte, and number 255 is the 0xFF that makes the fake decoder fail.
    std::vector<uint8_t> bytes(static_cast<size_t>(frames * frame_bytes), 0x5A);
    for (int k = 0; k < frames; ++k) bytes[static_cast<size_t>(k * frame_bytes)] = static_cast<uint8_t>(first + k);
    return bytes;
}

// When the sideband is smaller than 8 bytes, result and internal keep their 0, so a zero there
// says nothing about success.
struct JobResult {
    int32_t start = 0; // the batch start's return
    uint32_t result = 0;
    int32_t internal = 0;
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<uint8_t> sideband;

    template <typename T>
    T at(size_t offset) const {
        // Copying the bytes works at an offset that is not aligned for T. The caller keeps offset
        // + sizeof(T) within the sideband.
        T value;
        std::memcpy(&value, sideband.data() + offset, sizeof value);
        return value;
    }
};

class AjmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first so that each test starts with no contexts and SetUp gets number 1,
        // on which the expected ids in the tests depend.
        ajm::ajm_reset();
        ajm::ajm_use_decoder(&fake_atrac9());
        ASSERT_EQ(ajm_initialize(0, &context), 0);
        ASSERT_EQ(ajm_module_register(context, 1, 0), 0);
    }
    void TearDown() override {
        // Tests leave instances behind, so the reset has to release their handles before the
        // fake's count is read.
        ajm::ajm_reset();
        ajm::ajm_use_decoder(nullptr);
        EXPECT_EQ(fake_handles_alive(), 0);
    }

    uint32_t create(uint64_t flags = 1) {
        uint32_t instance = 0;
        EXPECT_EQ(ajm_instance_create(context, 1, flags, &instance), 0);
        return instance;
    }

    // A control job; returns its sideband's result word.
    uint32_t control(uint32_t instance, uint64_t flags, std::vector<uint8_t> input, int32_t* internal = nullptr) {
        // The 0xEE fill makes a sideband that the job did not write read as 0xEEEEEEEE instead of
        // as a successful 0.
        std::vector<uint8_t> sideband(8, 0xEE);
        // The builder is not told the capacity, so the job has to fit in these 32 words, 256
        // bytes. The pointer it returns marks the job's end and gives the batch size.
        std::vector<uint64_t> batch(32);
        auto* end = static_cast<uint8_t*>(job_control(batch.data(), instance, flags, input.data(), input.size(),
                                                      sideband.data(), sideband.size(), nullptr));
        uint32_t id = 0;
        EXPECT_EQ(ajm_batch_start(context, batch.data(), size_t(end - reinterpret_cast<uint8_t*>(batch.data())), 0,
                                  nullptr, &id),
                  0);
        EXPECT_EQ(ajm_batch_wait(context, id, 0, nullptr), 0);
        uint32_t result;
        std::memcpy(&result, sideband.data(), 4);
        if (internal) std::memcpy(internal, sideband.data() + 4, 4);
        return result;
    }

    // Configuration through an initialise control job.
    uint32_t initialise(uint32_t instance, uint8_t channels, uint8_t samples_64, uint8_t frames, uint8_t sf_8) {
        // The four parameters are the fake's configuration bytes in order. For example {2, 4, 4,
        // 8} means 2 channels, 256 samples per frame, 4 frames and a superframe of 64 bytes.
        return control(instance, kAjmFlagInitialize, {channels, samples_64, frames, sf_8, 0, 0, 0, 0});
    }

    // A run job with the given inputs and output buffer sizes.
    JobResult run(uint32_t instance, uint64_t flags, const std::vector<std::vector<uint8_t>>& inputs,
                  const std::vector<size_t>& outputs, size_t sideband_size = 128) {
        JobResult result;
        for (size_t size : outputs) result.outputs.emplace_back(size, 0xCD);
        result.sideband.assign(sideband_size, 0xEE);
        // The descriptors store raw addresses, so neither the inputs nor result.outputs may be
        // resized from here until the wait returns.
        std::vector<AjmBuffer> in, out;
        for (const auto& input : inputs)
            in.push_back({reinterpret_cast<uint64_t>(input.data()), static_cast<uint32_t>(input.size()), 0});
        for (auto& output : result.outputs)
            out.push_back({reinterpret_cast<uint64_t>(output.data()), static_cast<uint32_t>(output.size()), 0});
        std::vector<uint64_t> batch(128);
        auto* end = static_cast<uint8_t*>(job_run_split(batch.data(), instance, flags, in.data(), in.size(),
                                                        out.data(), out.size(), result.sideband.data(),
                                                        result.sideband.size(), nullptr));
        uint32_t id = 0;
        // The start's return is kept, not asserted, so that a test can check a refused batch.
        // There is then no batch to wait for.
        result.start = ajm_batch_start(context, batch.data(),
                                       size_t(end - reinterpret_cast<uint8_t*>(batch.data())), 0, nullptr, &id);
        if (result.start == 0) {
            EXPECT_EQ(ajm_batch_wait(context, id, 0, nullptr), 0);
        }
        if (sideband_size >= 8) {
            result.result = result.at<uint32_t>(0);
            result.internal = result.at<int32_t>(4);
        }
        return result;
    }

    uint32_t context = 0;
};

} // namespace dovo4::runtime::ajm_test
