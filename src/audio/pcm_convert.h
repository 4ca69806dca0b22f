#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/sample_decode.h"

namespace veldrane {

// Interleaved little-endian samples as floats, by the sample decoding rule: 16-bit ÷ 32767, 24-bit
// sign-extended ÷ 8388607, 32-bit integers × 2^-31, 32-bit floats as themselves (NaN as 0, clipped
// to [-1, 1]). Silent samples give none; trailing bytes short of a sample are ignored.
std::vector<float> pcm_block_to_f32(std::span<const std::uint8_t> bytes, SampleEncoding encoding);
// The 32-bit integer case: every result lies in [-1, 1].
std::vector<float> pcm32_to_f32(std::span<const std::uint8_t> bytes);

}  // namespace veldrane
