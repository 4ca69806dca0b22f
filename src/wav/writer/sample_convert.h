#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace veldrane {

// The sample format of an exported file.
enum class OutputFormat : std::uint8_t { Int24 = 0, Float32 = 1, Int32 = 2 };

// "24"/"int24"/"pcm24", "f32"/"float"/"float32", "32"/"int32"/"pcm32", ASCII letters in any case;
// anything else (spaces included) gives none and the caller falls back to Int24.
std::optional<OutputFormat> parse_output_format(std::string_view text);

// Bytes of one output sample: 3 for Int24, 4 otherwise.
inline constexpr std::uint16_t output_sample_bytes(OutputFormat format) {
  return format == OutputFormat::Int24 ? 3 : 4;
}

// One stored little-endian sample of `width` bytes as a signed value: 8-bit samples are unsigned
// with an offset of 128; widths other than 1 to 4 read as 0.
std::int32_t read_frame_sample(const std::uint8_t* bytes, std::uint16_t width);

// Converts `frames` integer samples of one channel, `source_stride` bytes apart in `source`, into
// the output format, writing them `out_stride` bytes apart in `out`. No allocation, no clipping, no
// dither: integer targets are scaled by powers of two (32 to 24 bits shifts right, rounding toward
// minus infinity), float targets divide by 2^(bits - 1).
using ChannelConverter = void (*)(const std::uint8_t* source, std::size_t source_stride, std::size_t frames,
                                  std::uint8_t* out, std::size_t out_stride);
ChannelConverter channel_converter(std::uint16_t source_bytes, OutputFormat format);
// The same for 32-bit IEEE float source samples: Float32 copies every stored bit pattern; integer
// targets scale by 2^(bits - 1), round to the nearest integer (halves away from zero) and clip to
// their range, infinities included; a NaN becomes 0.
ChannelConverter float_channel_converter(OutputFormat format);

// Copies `frames` frames of 3-byte samples as they are stored: from each source frame (`source_stride`
// bytes apart) the samples at the byte `offsets` of it, in that order, packed one after another into
// `out`. Reads and writes nothing outside the samples named and the `frames * offsets.size() * 3`
// bytes of `out`.
void copy_int24_frames(const std::uint8_t* source, std::size_t source_stride, std::span<const std::size_t> offsets,
                       std::size_t frames, std::uint8_t* out);

}  // namespace veldrane
