#include "audio/pcm_convert.h"

namespace veldrane {

namespace {

std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto value = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = static_cast<float>(value) / 32767.0f;
  }
  return out;
}

std::vector<float> pcm24_to_f32(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* s = bytes.data() + 3 * i;
    const std::uint32_t raw = static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
                              (static_cast<std::uint32_t>(s[2]) << 16);
    const auto value = static_cast<std::int32_t>(raw << 8) >> 8;  // sign-extend from bit 23
    out[i] = static_cast<float>(value) / 8388607.0f;
  }
  return out;
}

}  // namespace

std::vector<float> pcm32_to_f32(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* s = bytes.data() + 4 * i;
    const std::uint32_t raw = static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
                              (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
    out[i] = static_cast<float>(static_cast<std::int32_t>(raw)) * 0x1p-31f;
  }
  return out;
}

std::vector<float> pcm_block_to_f32(std::span<const std::uint8_t> bytes, std::uint16_t bits_per_sample) {
  switch (bits_per_sample) {
    case 16:
      return pcm16_to_f32(bytes);
    case 24:
      return pcm24_to_f32(bytes);
    case 32:
      return pcm32_to_f32(bytes);
    default:
      return {};
  }
}

}  // namespace veldrane
