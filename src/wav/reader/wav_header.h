#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/app_error.h"
#include "base/byte_source.h"
#include "base/sample_decode.h"

namespace veldrane {

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatIeeeFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Headers are read through a buffer of this size.
inline constexpr std::size_t kWavHeaderBufferBytes = 8192;

// What one WAV file's header says. `data_len` is the file length minus `data_offset`: the data
// chunk's own size field is not trusted, so files over 4 GiB are described by their real length.
struct WavHeader {
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t block_align = 0;
  std::uint16_t format_tag = 0;
  // The first word of an extensible header's sub-format (1 PCM, 3 IEEE float); 0 without one.
  std::uint16_t sub_format = 0;

  friend bool operator==(const WavHeader&, const WavHeader&) = default;
};

// Whether the format says IEEE float: tag 3, or an extensible header with sub-format 3.
bool is_ieee_float(const WavHeader& header);
// How the file's samples become floats: 32-bit IEEE floats as floats, everything else by its
// width's integer rule.
SampleEncoding sample_encoding(const WavHeader& header);

// Whether two headers agree in channels, sample rate, bits per sample, block align and sample
// encoding; the format tag itself may differ.
bool same_sample_format(const WavHeader& a, const WavHeader& b);

// Reads and checks the header of one WAV file; reads only the header region.
Result<WavHeader> parse_wav_header(const std::filesystem::path& path);
// The same from a file's bytes, read from their start.
Result<WavHeader> parse_wav_header(ByteSource& source);

}  // namespace veldrane
