/*
 * Decodes stored little-endian samples into floats and folds one channel's samples into a min/max
 * integer range. Each entry point switches once on the runtime encoding and hands off to a
 * template fixed to that encoding, so the per-sample work carries no encoding branch. Silent reads
 * no bytes.
 */
#include "base/sample_decode.h"

#include <algorithm>

namespace veldrane {

namespace {

template <SampleEncoding Encoding>
float decode(const std::uint8_t* sample) {
  return sample_int_to_f32(load_sample_int<Encoding>(sample), Encoding);
}

template <SampleEncoding Encoding>
void accumulate(const std::uint8_t* p, std::size_t frames, std::size_t block_align, SampleRange& range) {
  std::int32_t lo = range.min;
  std::int32_t hi = range.max;
  // The pointer moves one whole frame at a time, so it lands on the same channel in every frame;
  // zero frames leave the range unchanged.
  for (std::size_t i = 0; i < frames; ++i, p += block_align) {
    const std::int32_t v = load_sample_int<Encoding>(p);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  range.min = lo;
  range.max = hi;
}

}  // namespace

float decode_sample_f32(const std::uint8_t* sample, SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16: return decode<SampleEncoding::Int16>(sample);
    case SampleEncoding::Int24: return decode<SampleEncoding::Int24>(sample);
    case SampleEncoding::Int32: return decode<SampleEncoding::Int32>(sample);
    case SampleEncoding::Float32: return decode<SampleEncoding::Float32>(sample);
    case SampleEncoding::Silent: break;
  }
  return 0.0f;
}

void accumulate_sample_range(const std::uint8_t* data, std::size_t frames, std::size_t block_align,
                             std::size_t offset, SampleEncoding encoding, SampleRange& range) {
  // For example, channel 1 of 16-bit stereo has offset 2 and block_align 4, so it reads bytes 2–3,
  // then 6–7, and so on.
  const std::uint8_t* p = data + offset;
  switch (encoding) {
    case SampleEncoding::Int16: return accumulate<SampleEncoding::Int16>(p, frames, block_align, range);
    case SampleEncoding::Int24: return accumulate<SampleEncoding::Int24>(p, frames, block_align, range);
    case SampleEncoding::Int32: return accumulate<SampleEncoding::Int32>(p, frames, block_align, range);
    case SampleEncoding::Float32: return accumulate<SampleEncoding::Float32>(p, frames, block_align, range);
    case SampleEncoding::Silent: break;
  }
}

}  // namespace veldrane
