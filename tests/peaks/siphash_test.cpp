/*
 * Checks the streaming SipHasher and session_cache_key against reference_siphash, a one-shot
 * implementation kept in this file that pads the whole message before compressing it. The
 * SipHash-2-4 test pins both the reference and SipHasher<2, 4> to the same fixed values. That lets
 * the SipHash-1-3 test use the reference as the oracle for SipHasher13 fed in pieces of every
 * size. The SessionKeyTest cases rebuild, byte by byte, the stream that session_cache_key is
 * expected to hash with SipHash-1-3 and zero keys, then compare the two keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peak_cache/peak_cache_file.h"
#include "peak_cache/siphash.h"
#include "peak_test_support.h"

namespace veldrane {
namespace {

// SipHash written straight from its definition: pad the whole message, then compress word by word.
std::uint64_t reference_siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                const std::vector<std::uint8_t>& message) {
  // Every b used here is 13, 16, 17, 21 or 32, so `64 - b` stays between 1 and 63 and neither
  // shift reaches the undefined 64.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  // The four state words start as the keys XORed with fixed constants: k0 feeds v[0] and v[2], and
  // k1 feeds v[1] and v[3].
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  // Each comma-separated step reads words that the step before it changed, so reordering them
  // changes every hash.
  auto sipround = [&] {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
  };
  // The message is padded with zero bytes until its size is 7 mod 8, then its length byte is
  // appended. That makes the size a multiple of 8 and at least 8. An empty message becomes 7 zeros
  // plus 0; 3 bytes become 3 + 4 zeros + 3 = 8 bytes; 15 bytes need no zeros and become 16. The
  // cast keeps only the low 8 bits of the length.
  std::vector<std::uint8_t> padded = message;
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<std::uint8_t>(message.size()));
  for (std::size_t w = 0; w < padded.size(); w += 8) {
    std::uint64_t m = 0;
    // This loop walks i from 7 down to 0 and shifts left each time, so byte w lands in the lowest
    // bits. The word is therefore read little-endian.
    for (int i = 7; i >= 0; --i) m = (m << 8) | padded[w + static_cast<std::size_t>(i)];
    // The word is XORed into v[3] before the c compression rounds and into v[0] after them.
    v[3] ^= m;
    for (int i = 0; i < c_rounds; ++i) sipround();
    v[0] ^= m;
  }
  // Finalization XORs 0xff into v[2], runs d rounds and folds all four words into one result.
  v[2] ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) sipround();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The bytes are 0, 1, 2, … and wrap to 0 after 255 through the cast.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Lengths 0, 1, 2, 3 and 15 cover the empty message, short tails and one full word plus a 7-byte
// tail. The two EXPECTs check the streaming hasher and the reference against the same values.
TEST(SipHash, Sip24MatchesThePublishedVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& [length, expected] : vectors) {
    SipHasher<2, 4> hasher(k0, k1);
    const auto message = counting_bytes(length);
    hasher.write(message.data(), message.size());
    EXPECT_EQ(hasher.finish(), expected) << "length " << length;
    EXPECT_EQ(reference_siphash(2, 4, k0, k1, message), expected) << "length " << length;
  }
}

// Lengths 0 to 70 cover several whole words and every tail size. Pieces of 1 to 9 bytes make
// writes end at every offset within a word, including a 9-byte piece that spills into the next
// word. Length 0 calls finish with no write at all. The expected value uses keys 0 and 0, so this
// relies on a default-built SipHasher13 hashing with zero keys.
TEST(SipHash, Sip13MatchesTheOneShotReimplementationWhateverThePieces) {
  for (std::size_t length = 0; length <= 70; ++length) {
    const auto message = counting_bytes(length);
    const std::uint64_t expected = reference_siphash(1, 3, 0, 0, message);
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      SipHasher13 hasher;
      for (std::size_t at = 0; at < length; at += piece) {
        // The last piece is cut to what remains: a length of 10 in pieces of 4 writes 4, 4 and 2
        // bytes.
        hasher.write(message.data() + at, std::min(piece, length - at));
      }
      ASSERT_EQ(hasher.finish(), expected) << "length " << length << ", pieces of " << piece;
    }
  }
}

void append(std::vector<std::uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
// Writes the low `bytes` bytes of value, least significant first, and drops any higher bytes.
void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Four channels of 16 bits at 44100 Hz in two files of 300 and 200 frames, so card 1 totals 500
// frames.
class SessionKeyTest : public ::testing::Test {
 protected:
  fixture::TempDir dir;
  fixture::WavOptions options{.channels = 4, .sample_rate = 44100, .bits = 16, .frames_per_file = {300, 200}};
};

// The expected stream is the card folder and a 0xff byte, then the rate (4 bytes), channels (2),
// bits (2), the card-1 total (8) and the card-2 total (8, here 0). After that, each file's path is
// followed by 0xff and its 8-byte size. With one card, no second folder is written.
TEST_F(SessionKeyTest, OneCardStreamHasNoSecondFolderAndAZeroSecondTotal) {
  const Session session = peaks_test::make_session(dir / "SD1", options);
  std::vector<std::uint8_t> stream;
  append(stream, (dir / "SD1").string());
  stream.push_back(0xff);
  append_le(stream, 44100, 4);
  append_le(stream, 4, 2);
  append_le(stream, 16, 2);
  append_le(stream, 500, 8);
  append_le(stream, 0, 8);
  for (const char* name : {"00000001.WAV", "00000002.WAV"}) {
    const auto file = dir / "SD1" / name;
    append(stream, file.string());
    stream.push_back(0xff);
    append_le(stream, std::filesystem::file_size(file), 8);
  }
  EXPECT_EQ(session_cache_key(session), reference_siphash(1, 3, 0, 0, stream));
}

// Both folders come first, each ended by 0xff, followed by totals of 500 for A and 700 for B. The
// file is removed after the session is built, so the session still lists it and A's total stays
// 500.
TEST_F(SessionKeyTest, TwoCardStreamAndAVanishedFileContributingNoSize) {
  fixture::WavOptions sd2_options = options;
  sd2_options.frames_per_file = {700};
  Session session = peaks_test::make_session(dir / "A", options, dir / "B", &sd2_options);
  std::filesystem::remove(dir / "A" / "00000002.WAV");
  std::vector<std::uint8_t> stream;
  append(stream, (dir / "A").string());
  stream.push_back(0xff);
  append(stream, (dir / "B").string());
  stream.push_back(0xff);
  append_le(stream, 44100, 4);
  append_le(stream, 4, 2);
  append_le(stream, 16, 2);
  append_le(stream, 500, 8);
  append_le(stream, 700, 8);
  append(stream, (dir / "A" / "00000001.WAV").string());
  stream.push_back(0xff);
  append_le(stream, std::filesystem::file_size(dir / "A" / "00000001.WAV"), 8);
  // The removed file still contributes its path and the 0xff byte but no size bytes.
  append(stream, (dir / "A" / "00000002.WAV").string());
  stream.push_back(0xff);
  append(stream, (dir / "B" / "00000001.WAV").string());
  stream.push_back(0xff);
  append_le(stream, std::filesystem::file_size(dir / "B" / "00000001.WAV"), 8);
  EXPECT_EQ(session_cache_key(session), reference_siphash(1, 3, 0, 0, stream));
}

// Moving the second file's modification time back five hours leaves the key unchanged. Growing the
// file by one byte changes the size bytes in the stream and so the key.
TEST_F(SessionKeyTest, SizeChangeGivesANewKeyButModificationTimeDoesNot) {
  const Session session = peaks_test::make_session(dir / "SD1", options);
  const std::uint64_t before = session_cache_key(session);
  const auto file = session.sd1_files[1];
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(5));
  EXPECT_EQ(session_cache_key(session), before);
  std::filesystem::resize_file(file, std::filesystem::file_size(file) + 1);
  EXPECT_NE(session_cache_key(session), before);
}

// 32-bit integer recordings keep the stream above, and with it the caches saved for them; a
// recording of 32-bit floats, its header said either way, adds its format tag (3) after the bits
// per sample, so caches made when its samples were read as integers are not found under its key.
TEST_F(SessionKeyTest, FloatRecordingsAddTheirFormatTagAfterTheBits) {
  // Cases cross plain and extensible headers with integer and float samples, giving four
  // recordings of 2 channels, 32 bits and 100 frames.
  struct Case {
    const char* name;
    bool float_samples;
    bool extensible;
  };
  for (const Case& c : {Case{"integers", false, false}, Case{"extensible integers", false, true},
                        Case{"floats", true, false}, Case{"extensible floats", true, true}}) {
    SCOPED_TRACE(c.name);
    fixture::WavOptions o{.channels = 2, .sample_rate = 48000, .bits = 32, .float_samples = c.float_samples,
                          .extensible = c.extensible, .frames_per_file = {100}};
    Session session = peaks_test::make_session(dir / c.name, o);
    // The session's format is replaced by the header parsed from the written file, so the key
    // follows what the file declares.
    auto header = parse_wav_header(session.sd1_files[0]);
    ASSERT_TRUE(header) << header.error().full_text();
    session.format = *header;
    std::vector<std::uint8_t> stream;
    append(stream, (dir / c.name).string());
    stream.push_back(0xff);
    append_le(stream, 48000, 4);
    append_le(stream, 2, 2);
    append_le(stream, 32, 2);
    // The 2-byte tag 3 follows the bits only for float samples, whether the header is plain or
    // extensible.
    if (c.float_samples) append_le(stream, 3, 2);
    append_le(stream, 100, 8);
    append_le(stream, 0, 8);
    const auto file = dir / c.name / "00000001.WAV";
    append(stream, file.string());
    stream.push_back(0xff);
    append_le(stream, std::filesystem::file_size(file), 8);
    EXPECT_EQ(session_cache_key(session), reference_siphash(1, 3, 0, 0, stream));
  }
}

}  // namespace
}  // namespace veldrane
