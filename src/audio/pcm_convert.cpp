#include "audio/pcm_convert.h"

#include "base/sample_decode.h"

namespace veldrane {

namespace {

template <int Bytes>
std::vector<float> decode_block(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / Bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = sample_int_to_f32(load_sample_int<Bytes>(bytes.data() + Bytes * i), Bytes * 8);
  }
  return out;
}

}  // namespace

std::vector<float> pcm32_to_f32(std::span<const std::uint8_t> bytes) { return decode_block<4>(bytes); }

std::vector<float> pcm_block_to_f32(std::span<const std::uint8_t> bytes, std::uint16_t bits_per_sample) {
  switch (bits_per_sample) {
    case 16:
      return decode_block<2>(bytes);
    case 24:
      return decode_block<3>(bytes);
    case 32:
      return pcm32_to_f32(bytes);
    default:
      return {};
  }
}

bool pcm_width_converts(std::uint16_t bits_per_sample) {
  return bits_per_sample == 16 || bits_per_sample == 24 || bits_per_sample == 32;
}

}  // namespace veldrane
