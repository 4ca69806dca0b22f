#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "wav/writer/sample_convert.h"

namespace veldrane::export_test {

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The stored value `v` of a `bits`-wide source sample in the output format, computed from the
// arithmetic meaning of each format rather than by shifting: integers scaled to the target width
// with rounding toward minus infinity, floats as v / 2^(bits - 1) rounded once to single precision.
inline void append_expected_sample(std::vector<std::uint8_t>& out, std::int32_t v, int bits, OutputFormat format) {
  if (format == OutputFormat::Float32) {
    const float f = static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, bits - 1));
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    append_le(out, u, 4);
    return;
  }
  const int target = format == OutputFormat::Int24 ? 24 : 32;
  const long double scaled = std::floor(std::ldexp(static_cast<long double>(v), target - bits));
  const auto value = static_cast<std::int64_t>(scaled);
  append_le(out, static_cast<std::uint64_t>(value), target / 8);
}

// The 68-byte header the exported file must start with, written out field by field.
inline std::vector<std::uint8_t> expected_header(int channels, std::uint32_t rate, OutputFormat format,
                                                 std::uint32_t data_bytes) {
  const int bits = format == OutputFormat::Int24 ? 24 : 32;
  const int align = channels * bits / 8;
  std::vector<std::uint8_t> h;
  h.reserve(68);
  auto text = [&h](const char* id) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(id[i]));
  };
  text("RIFF");
  append_le(h, data_bytes + 60ULL, 4);
  text("WAVE");
  text("fmt ");
  append_le(h, 40, 4);
  append_le(h, 0xFFFE, 2);
  append_le(h, channels, 2);
  append_le(h, rate, 4);
  append_le(h, rate * align, 4);
  append_le(h, align, 2);
  append_le(h, bits, 2);
  append_le(h, 22, 2);
  append_le(h, bits, 2);
  append_le(h, channels == 1 ? 4 : 3, 4);
  const std::uint8_t guid_tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  append_le(h, format == OutputFormat::Float32 ? 3 : 1, 2);
  h.insert(h.end(), std::begin(guid_tail), std::end(guid_tail));
  text("data");
  append_le(h, data_bytes, 4);
  return h;
}

// Every file in `folder`, by name.
inline std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veldrane::export_test
