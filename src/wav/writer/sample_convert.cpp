#include "wav/writer/sample_convert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace veldrane {

std::optional<OutputFormat> parse_output_format(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "24" || lowered == "int24" || lowered == "pcm24") return OutputFormat::Int24;
  if (lowered == "f32" || lowered == "float" || lowered == "float32") return OutputFormat::Float32;
  if (lowered == "32" || lowered == "int32" || lowered == "pcm32") return OutputFormat::Int32;
  return std::nullopt;
}

namespace {

// Samples are little-endian in the files, as on every platform the program is built for, so a
// sample moves with one small copy.
static_assert(std::endian::native == std::endian::little);

template <int Width>
inline std::int32_t load_sample(const std::uint8_t* p) {
  if constexpr (Width == 1) {
    return static_cast<std::int32_t>(p[0]) - 128;
  } else if constexpr (Width == 2) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (Width == 3) {
    // Two loads of their own width: assembling the sample in memory would stall the next load.
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    const auto high = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(p[2])));
    return static_cast<std::int32_t>((high << 16) | low);
  } else if constexpr (Width == 4) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return 0;
  }
}

inline void store_u32(std::uint8_t* out, std::uint32_t u) { std::memcpy(out, &u, 4); }

template <int Width, OutputFormat Format>
inline void convert_one(const std::uint8_t* in, std::uint8_t* out) {
  const std::int32_t v = load_sample<Width>(in);
  if constexpr (Format == OutputFormat::Float32) {
    // v / 2^(8 * Width - 1): scaling by a power of two is exact, so converting v to float first
    // rounds exactly as dividing in double precision and rounding the quotient would.
    constexpr float kScale = 1.0f / static_cast<float>(1ULL << (8 * Width - 1));
    const float f = static_cast<float>(v) * kScale;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    store_u32(out, bits);
  } else {
    constexpr int kTargetBits = Format == OutputFormat::Int24 ? 24 : 32;
    constexpr int kShift = kTargetBits - 8 * Width;
    std::int32_t value;
    if constexpr (kShift >= 0) {
      value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << kShift);
    } else {
      value = v >> -kShift;  // arithmetic: rounds toward minus infinity
    }
    const auto u = static_cast<std::uint32_t>(value);
    std::memcpy(out, &u, kTargetBits / 8);
  }
}

template <int Width, OutputFormat Format>
void convert_channel(const std::uint8_t* source, std::size_t source_stride, std::size_t frames, std::uint8_t* out,
                     std::size_t out_stride) {
  // Same width in and out: the stored bytes are the result.
  constexpr bool kCopy = (Width == 3 && Format == OutputFormat::Int24) || (Width == 4 && Format == OutputFormat::Int32);
  for (std::size_t f = 0; f < frames; ++f) {
    if constexpr (kCopy) {
      std::memcpy(out, source, Width);
    } else {
      convert_one<Width, Format>(source, out);
    }
    source += source_stride;
    out += out_stride;
  }
}

// A float into a `Bits`-wide integer. Scaling by a power of two and adding a half are exact in
// double precision for every float, so the result is rounded once; clipping first keeps the sum
// inside the integer's range.
template <int Bits>
inline std::int32_t float_to_int(float x) {
  constexpr double kScale = static_cast<double>(1ULL << (Bits - 1));
  double d = static_cast<double>(x) * kScale;
  d = d == d ? std::clamp(d, -kScale, kScale - 1.0) : 0.0;
  return static_cast<std::int32_t>(d + std::copysign(0.5, d));
}

template <OutputFormat Format>
void convert_float_channel(const std::uint8_t* source, std::size_t source_stride, std::size_t frames,
                           std::uint8_t* out, std::size_t out_stride) {
  for (std::size_t f = 0; f < frames; ++f, source += source_stride, out += out_stride) {
    if constexpr (Format == OutputFormat::Float32) {
      std::memcpy(out, source, 4);
    } else {
      constexpr int kBits = Format == OutputFormat::Int24 ? 24 : 32;
      float x;
      std::memcpy(&x, source, 4);
      const auto u = static_cast<std::uint32_t>(float_to_int<kBits>(x));
      std::memcpy(out, &u, kBits / 8);
    }
  }
}

void write_zeros(const std::uint8_t*, std::size_t, std::size_t frames, std::uint8_t* out, std::size_t out_stride,
                 std::size_t sample_bytes) {
  for (std::size_t f = 0; f < frames; ++f) std::memset(out + f * out_stride, 0, sample_bytes);
}

void zeros_int24(const std::uint8_t* s, std::size_t ss, std::size_t n, std::uint8_t* o, std::size_t os) {
  write_zeros(s, ss, n, o, os, 3);
}
void zeros_wide(const std::uint8_t* s, std::size_t ss, std::size_t n, std::uint8_t* o, std::size_t os) {
  write_zeros(s, ss, n, o, os, 4);
}

template <OutputFormat Format>
constexpr std::array<ChannelConverter, 4> kByWidth = {
    &convert_channel<1, Format>, &convert_channel<2, Format>, &convert_channel<3, Format>,
    &convert_channel<4, Format>};

// Moves a 3-byte sample as one 4-byte load and store: the byte after the sample is read (the
// next sample or frame, which exists) and written over the next output byte, which the next move
// writes again. The last frame moves its samples byte-exactly.
inline void move_sample_and_one(const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t v;
  std::memcpy(&v, in, 4);
  std::memcpy(out, &v, 4);
}

template <std::size_t Channels>
void copy_frames_of(const std::uint8_t* source, std::size_t source_stride, const std::size_t* offsets,
                    std::size_t frames, std::uint8_t* out) {
  for (std::size_t f = 1; f < frames; ++f, source += source_stride) {
    for (std::size_t c = 0; c < Channels; ++c, out += 3) move_sample_and_one(source + offsets[c], out);
  }
  for (std::size_t c = 0; c < Channels; ++c, out += 3) std::memcpy(out, source + offsets[c], 3);
}

}  // namespace

void copy_int24_frames(const std::uint8_t* source, std::size_t source_stride, std::span<const std::size_t> offsets,
                       std::size_t frames, std::uint8_t* out) {
  if (frames == 0) return;
  switch (offsets.size()) {
    case 1: return copy_frames_of<1>(source, source_stride, offsets.data(), frames, out);
    case 2: return copy_frames_of<2>(source, source_stride, offsets.data(), frames, out);
    default:
      for (std::size_t f = 0; f < frames; ++f, source += source_stride) {
        for (std::size_t offset : offsets) {
          std::memcpy(out, source + offset, 3);
          out += 3;
        }
      }
  }
}

std::int32_t read_frame_sample(const std::uint8_t* bytes, std::uint16_t width) {
  switch (width) {
    case 1: return load_sample<1>(bytes);
    case 2: return load_sample<2>(bytes);
    case 3: return load_sample<3>(bytes);
    case 4: return load_sample<4>(bytes);
    default: return 0;
  }
}

ChannelConverter channel_converter(std::uint16_t source_bytes, OutputFormat format) {
  if (source_bytes < 1 || source_bytes > 4) {
    return format == OutputFormat::Int24 ? &zeros_int24 : &zeros_wide;
  }
  switch (format) {
    case OutputFormat::Int24: return kByWidth<OutputFormat::Int24>[source_bytes - 1];
    case OutputFormat::Float32: return kByWidth<OutputFormat::Float32>[source_bytes - 1];
    case OutputFormat::Int32: return kByWidth<OutputFormat::Int32>[source_bytes - 1];
  }
  return &zeros_wide;
}

ChannelConverter float_channel_converter(OutputFormat format) {
  switch (format) {
    case OutputFormat::Int24: return &convert_float_channel<OutputFormat::Int24>;
    case OutputFormat::Float32: return &convert_float_channel<OutputFormat::Float32>;
    case OutputFormat::Int32: return &convert_float_channel<OutputFormat::Int32>;
  }
  return &zeros_wide;
}

}  // namespace veldrane
