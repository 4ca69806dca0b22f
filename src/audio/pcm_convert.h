#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace veldrane {

// Interleaved little-endian PCM samples as floats: 16-bit ÷ 32767, 24-bit sign-extended ÷ 8388607,
// 32-bit × 2^-31. Other widths give no samples; trailing bytes short of a sample are ignored.
std::vector<float> pcm_block_to_f32(std::span<const std::uint8_t> bytes, std::uint16_t bits_per_sample);
// Whether pcm_block_to_f32 gives samples for this width.
bool pcm_width_converts(std::uint16_t bits_per_sample);
// The 32-bit case: every result lies in [-1, 1].
std::vector<float> pcm32_to_f32(std::span<const std::uint8_t> bytes);

}  // namespace veldrane
