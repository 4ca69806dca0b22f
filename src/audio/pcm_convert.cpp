/*
 * Decodes blocks of interleaved little-endian PCM bytes into floats. `pcm_block_to_f32` picks a
 * `decode_block` instantiation by encoding, and each instantiation reads whole samples through the
 * shared sample decoding helpers.
 */
#include "audio/pcm_convert.h"

namespace veldrane {

namespace {

template <SampleEncoding Encoding>
std::vector<float> decode_block(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kBytes = encoded_sample_bytes(Encoding);
  // Only whole samples are counted: 10 bytes of 24-bit data give 3 samples, and the last byte is
  // never read.
  std::vector<float> out(bytes.size() / kBytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = sample_int_to_f32(load_sample_int<Encoding>(bytes.data() + kBytes * i), Encoding);
  }
  return out;
}

}  // namespace

std::vector<float> pcm32_to_f32(std::span<const std::uint8_t> bytes) {
  return decode_block<SampleEncoding::Int32>(bytes);
}

std::vector<float> pcm_block_to_f32(std::span<const std::uint8_t> bytes, SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16: return decode_block<SampleEncoding::Int16>(bytes);
    case SampleEncoding::Int24: return decode_block<SampleEncoding::Int24>(bytes);
    case SampleEncoding::Int32: return pcm32_to_f32(bytes);
    case SampleEncoding::Float32: return decode_block<SampleEncoding::Float32>(bytes);
    // Silent falls through to the empty result.
    case SampleEncoding::Silent: break;
  }
  return {};
}

}  // namespace veldrane
