#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veldrane::test {

// Builds the bytes of a WAV file piece by piece, little-endian, so a test can write any header,
// broken ones included.
class WavBytes {
 public:
  WavBytes& id(const std::string& four) {
    bytes_.insert(bytes_.end(), four.begin(), four.end());
    return *this;
  }
  WavBytes& u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  WavBytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  WavBytes& fill(std::size_t count, std::uint8_t value = 0xAB) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  // "RIFF", a size and "WAVE".
  WavBytes& riff() { return id("RIFF").u32(0xDEADBEEF).id("WAVE"); }
  // A plain 16-byte fmt chunk.
  WavBytes& fmt(std::uint16_t tag = 1, std::uint16_t channels = 2, std::uint32_t rate = 48000,
                std::uint16_t bits = 24) {
    return id("fmt ").u32(16).fmt_fields(tag, channels, rate, bits);
  }
  // The six fields of every fmt chunk; block align follows from channels and bits.
  WavBytes& fmt_fields(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const auto align = static_cast<std::uint16_t>(channels * (bits / 8));
    return u16(tag).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
  }
  // An extensible fmt chunk of 40 bytes (cbSize 22) with the given sub-format word.
  WavBytes& fmt_extensible(std::uint16_t sub_format, std::uint16_t channels = 2, std::uint16_t bits = 24) {
    id("fmt ").u32(40).fmt_fields(0xFFFE, channels, 48000, bits);
    u16(22).u16(bits).u32(3).u16(sub_format);
    return fill(14, 0x11);
  }
  WavBytes& chunk(const std::string& four, std::uint32_t size, bool with_pad = true) {
    id(four).u32(size).fill(size);
    if (with_pad && size % 2) fill(1, 0);
    return *this;
  }
  WavBytes& data(std::uint32_t size_field, std::size_t bytes) { return id("data").u32(size_field).fill(bytes, 0x5A); }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace veldrane::test
