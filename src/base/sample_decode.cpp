#include "base/sample_decode.h"

#include <algorithm>

namespace veldrane {

float decode_sample_f32(const std::uint8_t* sample, std::uint16_t bits_per_sample) {
  switch (bits_per_sample) {
    case 16: return sample_int_to_f32(load_sample_int<2>(sample), 16);
    case 24: return sample_int_to_f32(load_sample_int<3>(sample), 24);
    case 32: return sample_int_to_f32(load_sample_int<4>(sample), 32);
    default: return 0.0f;
  }
}

namespace {

template <int Bytes>
void accumulate(const std::uint8_t* p, std::size_t frames, std::size_t block_align, SampleRange& range) {
  std::int32_t lo = range.min;
  std::int32_t hi = range.max;
  for (std::size_t i = 0; i < frames; ++i, p += block_align) {
    const std::int32_t v = load_sample_int<Bytes>(p);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  range.min = lo;
  range.max = hi;
}

}  // namespace

void accumulate_sample_range(const std::uint8_t* data, std::size_t frames, std::size_t block_align,
                             std::size_t offset, std::uint16_t bits_per_sample, SampleRange& range) {
  const std::uint8_t* p = data + offset;
  switch (bits_per_sample) {
    case 16: accumulate<2>(p, frames, block_align, range); break;
    case 24: accumulate<3>(p, frames, block_align, range); break;
    case 32: accumulate<4>(p, frames, block_align, range); break;
    default: break;
  }
}

}  // namespace veldrane
