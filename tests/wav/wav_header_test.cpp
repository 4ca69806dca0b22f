/*
 * Checks parse_wav_header against hand-built byte layouts, reading each one both from memory and
 * from a file and requiring the two results to match. It then checks fixture session files,
 * file-system failures and the sample encoding derived from a header. Each layout case pairs
 * WavBytes output with either the full expected WavHeader or the full error text. In every success
 * case the data runs from data_offset to the end of the file, whatever the data chunk's size field
 * says.
 */
#include <functional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "system_text.h"

#include "session_fixture.h"
#include "wav/reader/wav_header.h"
#include "wav_bytes.h"

namespace veldrane {
namespace {

using test::WavBytes;

// Derives block_align as WavBytes::fmt_fields does, channels times whole bytes per sample, so the
// default 2 channels at 24 bits give 6; sub_format keeps its default unless with_sub_format sets
// it.
WavHeader header(std::uint64_t offset, std::uint64_t len, std::uint16_t tag = 1, std::uint16_t channels = 2,
                 std::uint32_t rate = 48000, std::uint16_t bits = 24) {
  WavHeader h;
  h.data_offset = offset;
  h.data_len = len;
  h.sample_rate = rate;
  h.channels = channels;
  h.bits_per_sample = bits;
  h.block_align = static_cast<std::uint16_t>(channels * (bits / 8));
  h.format_tag = tag;
  return h;
}

WavHeader with_sub_format(WavHeader h, std::uint16_t sub_format) {
  h.sub_format = sub_format;
  return h;
}

struct HeaderCase {
  std::string name;
  WavBytes bytes;
  // Either the header expected or the full error text.
  WavHeader expected;
  std::string error;
};

std::vector<HeaderCase> header_cases() {
  std::vector<HeaderCase> cases;
  const auto ok = [&](std::string name, WavBytes bytes, WavHeader expected) {
    cases.push_back({std::move(name), std::move(bytes), expected, ""});
  };
  const auto bad = [&](std::string name, WavBytes bytes, std::string error) {
    cases.push_back({std::move(name), std::move(bytes), {}, std::move(error)});
  };

  // Offset 44 is the 12 RIFF bytes, the 24 bytes of fmt and the 8-byte data header.
  ok("canonical 44-byte header", WavBytes().riff().fmt().data(60, 60), header(44, 60));
  // The 5-byte LIST chunk takes 8 + 5 + 1 pad = 14 bytes, so data starts at 58.
  ok("odd unknown chunk skipped with its pad byte", WavBytes().riff().fmt().chunk("LIST", 5).data(12, 12),
     header(12 + 24 + 14 + 8, 12));
  ok("unknown chunk before fmt", WavBytes().riff().chunk("JUNK", 28).fmt().data(6, 6), header(12 + 36 + 24 + 8, 6));
  // The 18 bytes of the trailing LIST chunk are counted into data_len: 6 + 18 = 24.
  ok("chunk after data counts as sample data", WavBytes().riff().fmt().data(6, 6).chunk("LIST", 10),
     header(44, 6 + 18));
  // In this case and the next two the size field has no effect: 0, the largest value, and 100 with
  // nothing after it all give what remains of the file.
  ok("data size field 0 ignored", WavBytes().riff().fmt().data(0, 30), header(44, 30));
  ok("data size field at its maximum ignored", WavBytes().riff().fmt().data(0xFFFFFFFF, 30), header(44, 30));
  ok("data header at the very end", WavBytes().riff().fmt().data(100, 0), header(44, 0));
  // An extensible fmt chunk is 8 + 40 bytes, so data starts at 12 + 48 + 8 = 68.
  ok("extensible with PCM sub-format", WavBytes().riff().fmt_extensible(1).data(6, 6),
     with_sub_format(header(68, 6, 0xFFFE), 1));
  ok("extensible with float sub-format", WavBytes().riff().fmt_extensible(3, 1, 32).data(8, 8),
     with_sub_format(header(68, 8, 0xFFFE, 1, 48000, 32), 3));
  // Sub-format 2 is refused while 1 and 3 above are accepted; the next case shows the word printed
  // in decimal, 0xFFFF as 65535.
  bad("extensible with another sub-format", WavBytes().riff().fmt_extensible(2).data(6, 6),
      "WAV format error: Unsupported sub-format in EXTENSIBLE WAV: 2");
  bad("extensible sub-format printed in decimal", WavBytes().riff().fmt_extensible(0xFFFF).data(6, 6),
      "WAV format error: Unsupported sub-format in EXTENSIBLE WAV: 65535");
  // With cbSize 0 no sub-format is read, so sub_format keeps its default; 18 bytes of fmt give
  // offset 12 + 26 + 8 = 46.
  ok("extensible with cbSize 0 is not checked",
     WavBytes().riff().id("fmt ").u32(18).fmt_fields(0xFFFE, 2, 48000, 24).u16(0).data(6, 6),
     header(12 + 26 + 8, 6, 0xFFFE));
  // The chunk claims 18 bytes, but cbSize 22 makes the parser read 26 (fields, cbSize, valid bits,
  // channel mask, sub-format word). The data header is then read right after those bytes, at 12 +
  // 34, so data starts at 54.
  ok("extensible with cbSize 22 in a chunk of 18 reads 26 bytes",
     WavBytes().riff().id("fmt ").u32(18).fmt_fields(0xFFFE, 2, 48000, 24).u16(22).u16(24).u32(3).u16(1).data(6, 6),
     with_sub_format(header(12 + 34 + 8, 6, 0xFFFE), 1));
  // A 17-byte PCM fmt chunk holds 16 fields, one extra byte and a pad byte, 26 bytes with its
  // header, so data starts at 46.
  ok("odd PCM fmt chunk: extra byte and pad skipped",
     WavBytes().riff().id("fmt ").u32(17).fmt_fields(1, 2, 48000, 24).fill(1).fill(1, 0).data(6, 6),
     header(12 + 8 + 18 + 8, 6));
  // The 18 bytes read here, 16 fields and a cbSize of 0, end exactly where a 17-byte chunk's pad
  // ends, so data is again at 46.
  ok("odd extensible fmt chunk: next header follows the 18 bytes read",
     WavBytes().riff().id("fmt ").u32(17).fmt_fields(0xFFFE, 2, 48000, 24).u16(0).data(6, 6),
     header(12 + 8 + 18 + 8, 6, 0xFFFE));
  ok("long fmt chunk: rest skipped",
     WavBytes().riff().id("fmt ").u32(20).fmt_fields(3, 1, 44100, 32).fill(4).data(4, 4),
     header(12 + 28 + 8, 4, 3, 1, 44100, 32));
  // The size field 4 is below the 16 field bytes, yet all 16 are read and data still starts at 44.
  ok("short fmt chunk still reads 16 bytes",
     WavBytes().riff().id("fmt ").u32(4).fmt_fields(1, 2, 48000, 16).data(4, 4), header(44, 4, 1, 2, 48000, 16));
  ok("second fmt chunk replaces the first",
     WavBytes().riff().fmt(1, 2, 48000, 24).fmt(1, 4, 96000, 16).data(8, 8), header(68, 8, 1, 4, 96000, 16));
  // The plain fmt chunk after the extensible one resets sub_format to its default, so the expected
  // header has none; data is at 12 + 48 + 24 + 8 = 92.
  ok("second fmt chunk replaces an extensible one's sub-format",
     WavBytes().riff().fmt_extensible(3, 1, 32).fmt(1, 1, 48000, 32).data(8, 8),
     header(12 + 48 + 24 + 8, 8, 1, 1, 48000, 32));
  ok("unknown format tag kept", WavBytes().riff().fmt(0x55, 1, 8000, 8).data(3, 3), header(44, 3, 0x55, 1, 8000, 8));
  // JUNK of 8191 bytes is odd, so with its header and pad it spans 8 + 8192 bytes; LIST spans
  // 20008, which puts data at 28252.
  ok("chunks larger than the header buffer", WavBytes().riff().chunk("JUNK", 8191).fmt().chunk("LIST", 20000).data(6, 6),
     header(12 + 8 + 8192 + 24 + 20008 + 8, 6));
  // JUNK spans 8178 bytes, so the fmt header starts at byte 8190 and its fields lie at bytes 8198
  // through 8213.
  ok("fmt fields across the buffer boundary", WavBytes().riff().chunk("JUNK", 8170).fmt().data(6, 6),
     header(12 + 8178 + 24 + 8, 6));

  // A short read inside the first 12 bytes is an IO error, while a wrong magic or form type is a
  // format error.
  bad("3-byte file", WavBytes().id("RIF"), "IO error: failed to fill whole buffer");
  bad("empty file", WavBytes(), "IO error: failed to fill whole buffer");
  bad("RIFX file", WavBytes().id("RIFX").u32(0).id("WAVE").fmt().data(4, 4), "WAV format error: Not a RIFF file");
  bad("RF64 file", WavBytes().id("RF64").u32(0).id("WAVE").fmt().data(4, 4), "WAV format error: Not a RIFF file");
  bad("garbage", WavBytes().fill(64, 0x00), "WAV format error: Not a RIFF file");
  bad("RIFF size cut short", WavBytes().id("RIFF").u16(0), "IO error: failed to fill whole buffer");
  bad("WAVE cut short", WavBytes().id("RIFF").u32(0).id("WA"), "IO error: failed to fill whole buffer");
  bad("not WAVE", WavBytes().id("RIFF").u32(0).id("AVI ").fmt().data(4, 4), "WAV format error: Not a WAVE file");
  // After the RIFF header, running out of input is reported as a missing chunk, not an IO error.
  // This holds even partway through a chunk header or inside an oversized chunk.
  bad("ends after WAVE", WavBytes().riff(), "WAV format error: No fmt chunk found");
  bad("ends after fmt", WavBytes().riff().fmt(), "WAV format error: No data chunk found");
  bad("chunk size cut short after fmt", WavBytes().riff().fmt().id("data").u16(4),
      "WAV format error: No data chunk found");
  bad("chunk id cut short before fmt", WavBytes().riff().id("fm"), "WAV format error: No fmt chunk found");
  // A data chunk seen before any fmt chunk fails with no fmt chunk found, even though a fmt chunk
  // follows it.
  bad("data before fmt", WavBytes().riff().data(4, 4).fmt().data(4, 4), "WAV format error: No fmt chunk found");
  bad("unknown chunk reaching past the end", WavBytes().riff().fmt().id("LIST").u32(0xFFFFFFFF).fill(10),
      "WAV format error: No data chunk found");
  // Inside a recognized fmt chunk a short read stays an IO error, both in the 16 fields and in the
  // extension that cbSize announces.
  bad("fmt fields cut short", WavBytes().riff().id("fmt ").u32(16).u16(1).u16(2).u32(48000),
      "IO error: failed to fill whole buffer");
  bad("extension cut short", WavBytes().riff().id("fmt ").u32(40).fmt_fields(0xFFFE, 2, 48000, 24).u16(22).u16(24),
      "IO error: failed to fill whole buffer");
  // Chunk ids are compared case-sensitively, so an uppercase FMT id does not count as the fmt
  // chunk.
  bad("fmt case-sensitive", WavBytes().riff().id("FMT ").u32(16).fmt_fields(1, 2, 48000, 24).data(4, 4),
      "WAV format error: No fmt chunk found");
  return cases;
}

// Every layout is parsed from memory and from a file; the file's buffered reading and skipping
// must give the same answer.
TEST(ParseWavHeader, HeaderLayouts) {
  fixture::TempDir dir;
  for (const auto& c : header_cases()) {
    SCOPED_TRACE(c.name);
    MemorySource memory(std::span(c.bytes.bytes()));
    const auto result = parse_wav_header(memory);
    const auto path = dir / "case.wav";
    c.bytes.write(path);
    EXPECT_EQ(parse_wav_header(path), result);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(*result, c.expected);
      EXPECT_EQ(result->data_offset + result->data_len, c.bytes.size());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), c.error);
    }
  }
}

TEST(ParseWavHeader, FileSystemFailuresCarryTheSystemText) {
  fixture::TempDir dir;
  const auto missing = parse_wav_header(dir / "missing.wav");
  ASSERT_FALSE(missing);
  // The IO error wraps the platform's own message, which system_text supplies both for a missing
  // path and for a folder opened as a file.
  EXPECT_EQ(missing.error().full_text(), "IO error: " + system_text::missing());

  const auto folder = parse_wav_header(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().full_text(), "IO error: " + system_text::folder_as_file());
}

TEST(ParseWavHeader, FixtureFilesOfEveryWidth) {
  fixture::TempDir dir;
  for (std::uint16_t bits : {8, 16, 24, 32}) {
    for (bool extensible : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (extensible ? " extensible" : " plain"));
      fixture::WavOptions o;
      o.channels = 3;
      o.bits = bits;
      o.extensible = extensible;
      o.frames_per_file = {100};
      o.chunks_before_data = {{"LIST", {1, 2, 3}}};
      const auto files = fixture::write_session(dir.path(), o);
      const auto result = parse_wav_header(files[0]);
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(result->channels, 3);
      EXPECT_EQ(result->bits_per_sample, bits);
      // For 3 channels at 24 bits, block_align is 9 and data_len is 100 × 9 = 900 bytes.
      EXPECT_EQ(result->block_align, 3 * bits / 8);
      EXPECT_EQ(result->format_tag, extensible ? kFormatExtensible : kFormatPcm);
      EXPECT_EQ(result->data_len, 100u * 3 * bits / 8);
    }
  }
}

// What the header says decides how samples decode: 32-bit samples under tag 3 or an extensible
// header with sub-format 3 are floats; every other width and tag keeps its integer rule.
TEST(ParseWavHeader, SampleEncodingFollowsTheFormat) {
  struct Case {
    const char* name;
    WavBytes bytes;
    bool ieee_float;
    SampleEncoding encoding;
  };
  // is_ieee_float is true for tag 3 at every width listed, but sample_encoding also needs the
  // width. Tag 3 at 24 or 16 bits decodes as integers, and 64-bit float and 8-bit extensible PCM
  // give Silent.
  const Case cases[] = {
      {"tag 3, 32 bits", WavBytes().riff().fmt(3, 2, 48000, 32).data(8, 8), true, SampleEncoding::Float32},
      {"extensible float, 32 bits", WavBytes().riff().fmt_extensible(3, 2, 32).data(8, 8), true,
       SampleEncoding::Float32},
      {"tag 1, 32 bits", WavBytes().riff().fmt(1, 2, 48000, 32).data(8, 8), false, SampleEncoding::Int32},
      {"extensible PCM, 32 bits", WavBytes().riff().fmt_extensible(1, 2, 32).data(8, 8), false, SampleEncoding::Int32},
      {"extensible without sub-format, 32 bits",
       WavBytes().riff().id("fmt ").u32(18).fmt_fields(0xFFFE, 2, 48000, 32).u16(0).data(8, 8), false,
       SampleEncoding::Int32},
      {"unknown tag, 32 bits", WavBytes().riff().fmt(0x55, 2, 48000, 32).data(8, 8), false, SampleEncoding::Int32},
      {"tag 3, 24 bits", WavBytes().riff().fmt(3, 2, 48000, 24).data(6, 6), true, SampleEncoding::Int24},
      {"tag 3, 16 bits", WavBytes().riff().fmt(3, 2, 48000, 16).data(4, 4), true, SampleEncoding::Int16},
      {"tag 3, 64 bits", WavBytes().riff().fmt(3, 1, 48000, 64).data(8, 8), true, SampleEncoding::Silent},
      {"extensible PCM, 8 bits", WavBytes().riff().fmt_extensible(1, 2, 8).data(2, 2), false, SampleEncoding::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource memory(std::span(c.bytes.bytes()));
    const auto result = parse_wav_header(memory);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(is_ieee_float(*result), c.ieee_float);
    EXPECT_EQ(sample_encoding(*result), c.encoding);
  }
}

TEST(ParseWavHeader, FloatFixtureFilesSayFloat) {
  fixture::TempDir dir;
  for (bool extensible : {false, true}) {
    SCOPED_TRACE(extensible ? "extensible" : "plain");
    fixture::WavOptions o{.channels = 2, .bits = 32, .float_samples = true, .extensible = extensible,
                          .frames_per_file = {10}};
    const auto files = fixture::write_session(dir / (extensible ? "ext" : "plain"), o);
    const auto result = parse_wav_header(files[0]);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->format_tag, extensible ? kFormatExtensible : kFormatIeeeFloat);
    // A plain float header carries the float tag itself with sub_format 0; an extensible one
    // carries the float code in sub_format instead.
    EXPECT_EQ(result->sub_format, extensible ? kFormatIeeeFloat : 0);
    EXPECT_EQ(sample_encoding(*result), SampleEncoding::Float32);
  }
}

}  // namespace
}  // namespace veldrane
