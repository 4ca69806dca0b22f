/*
 * Computes SipHash incrementally. write gathers bytes in tail_ until eight are present and
 * compresses each full little-endian 64-bit word, so any split of the same bytes gives the same
 * result. The typed writes feed integers as little-endian bytes of fixed width. finish works on a
 * copy, so more data may be written afterwards and finish called again.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldrane {

// SipHash with C compression rounds and D finalization rounds over a byte stream fed in any
// number of pieces; the pieces' boundaries do not change the result.
template <int C, int D>
class SipHasher {
 public:
  // The two key halves are XORed into the standard SipHash initial constants.
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += length;
    // Tops up a partial word first, so word boundaries fall where a single write would put them.
    while (length > 0 && tail_len_ != 0) {
      push_tail(*p++);
      --length;
    }
    for (; length >= 8; length -= 8, p += 8) {
      std::uint64_t m = 0;
      for (int i = 0; i < 8; ++i) m |= std::uint64_t{p[i]} << (8 * i);
      compress(m);
    }
    while (length-- > 0) push_tail(*p++);
  }

  void write_u8(std::uint8_t value) { write(&value, 1); }
  void write_u16(std::uint16_t value) { write_le(value, 2); }
  void write_u32(std::uint32_t value) { write_le(value, 4); }
  void write_u64(std::uint64_t value) { write_le(value, 8); }

  std::uint64_t finish() const {
    SipHasher copy = *this;
    // Final block: the low byte of the total length goes in the top byte, the zero to seven tail
    // bytes below it. After 11 bytes, three tail bytes remain and the top byte is 0x0b.
    const std::uint64_t b = (std::uint64_t{copy.length_ & 0xff} << 56) | copy.tail_;
    copy.compress(b);
    copy.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  // Shift counts here are 13, 16, 17, 21 and 32, never 0 or 64, so both shifts are defined.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  void push_tail(std::uint8_t byte) {
    tail_ |= std::uint64_t{byte} << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }

  void write_le(std::uint64_t value, int bytes) {
    std::uint8_t buffer[8];
    for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(buffer, static_cast<std::size_t>(bytes));
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace veldrane
