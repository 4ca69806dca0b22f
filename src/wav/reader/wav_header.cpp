/*
 * Parses the RIFF/WAVE header of a path or any byte source. It walks the chunks from offset 0,
 * reads the fmt chunk into a WavHeader, and skips other chunks, including their pad bytes. It
 * stops at the data chunk, whose offset is the byte count kept by LittleEndianReader and whose
 * length is the rest of the file. The format comparison used when combining files also lives here.
 */
#include "wav/reader/wav_header.h"

#include <array>
#include <cstring>

#include "wav/reader/buffered_file.h"

namespace veldrane {

namespace {

constexpr std::uint32_t kExtensibleMinChunk = 17;
constexpr std::uint16_t kExtensionWithSubFormat = 22;

// Reads the header's fields front to back and counts the bytes it passes, which gives the data
// chunk's offset.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(ByteSource& source) : source_(source) {}

  Result<std::array<char, 4>> id() {
    std::array<char, 4> out;
    auto ok = take(reinterpret_cast<std::uint8_t*>(out.data()), 4);
    if (!ok) return fail(ok.error());
    return out;
  }
  Result<std::uint16_t> u16() {
    std::uint8_t b[2];
    auto ok = take(b, 2);
    if (!ok) return fail(ok.error());
    // The least significant byte comes first: bytes 0x10 0x27 give 10000.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  Result<std::uint32_t> u32() {
    std::uint8_t b[4];
    auto ok = take(b, 4);
    if (!ok) return fail(ok.error());
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  // Passes over `count` bytes; past the end is allowed.
  VoidResult skip(std::uint64_t count) {
    auto moved = source_.seek(count, SeekFrom::Current);
    // offset_ grows only on success, so it keeps equal to the source position counted from the
    // seek to 0.
    if (moved) offset_ += count;
    return moved;
  }
  std::uint64_t offset() const { return offset_; }

 private:
  VoidResult take(std::uint8_t* dest, std::size_t len) {
    auto ok = read_exact(source_, dest, len);
    if (ok) offset_ += len;
    return ok;
  }

  ByteSource& source_;
  std::uint64_t offset_ = 0;
};

// Only four bytes are compared, so the literal's terminating NUL plays no part.
bool is_id(const std::array<char, 4>& id, const char (&expected)[5]) { return std::memcmp(id.data(), expected, 4) == 0; }

// Reads the fmt chunk's fields into `header` and returns how many bytes of the chunk were read.
Result<std::uint64_t> read_fmt_chunk(LittleEndianReader& in, std::uint32_t chunk_size, WavHeader& header) {
  auto tag = in.u16();
  if (!tag) return fail(tag.error());
  auto channels = in.u16();
  if (!channels) return fail(channels.error());
  auto rate = in.u32();
  if (!rate) return fail(rate.error());
  auto byte_rate = in.u32();
  if (!byte_rate) return fail(byte_rate.error());
  auto block_align = in.u16();
  if (!block_align) return fail(block_align.error());
  auto bits = in.u16();
  if (!bits) return fail(bits.error());
  // 16 bytes are the six fields above: 2 + 2 + 4 + 4 + 2 + 2.
  std::uint64_t read = 16;
  std::uint16_t sub_format_word = 0;

  // The extension is read only for the extensible tag in a chunk of at least kExtensibleMinChunk
  // bytes; otherwise sub_format stays 0 and any extra bytes are left for the caller to skip.
  if (*tag == kFormatExtensible && chunk_size >= kExtensibleMinChunk) {
    auto extension_size = in.u16();
    if (!extension_size) return fail(extension_size.error());
    read = 18;
    if (*extension_size >= kExtensionWithSubFormat) {
      auto valid_bits = in.u16();
      if (!valid_bits) return fail(valid_bits.error());
      auto channel_mask = in.u32();
      if (!channel_mask) return fail(channel_mask.error());
      auto sub_format = in.u16();
      if (!sub_format) return fail(sub_format.error());
      // 26 is 18 plus 2 valid-bits bytes, 4 mask bytes and the 2 sub-format bytes read; the rest
      // of the sub-format field is left for the caller's skip.
      read = 26;
      if (*sub_format != kFormatPcm && *sub_format != kFormatIeeeFloat) {
        return fail(AppError::wav_format("Unsupported sub-format in EXTENSIBLE WAV: " + std::to_string(*sub_format)));
      }
      sub_format_word = *sub_format;
    }
  }
  // The fields are stored only after every read succeeded, so a failed fmt chunk leaves `header`
  // untouched.
  header.format_tag = *tag;
  header.channels = *channels;
  header.sample_rate = *rate;
  header.block_align = *block_align;
  header.bits_per_sample = *bits;
  header.sub_format = sub_format_word;
  return read;
}

}  // namespace

// True for both the plain float tag and an extensible header whose sub-format is float.
bool is_ieee_float(const WavHeader& header) {
  return header.format_tag == kFormatIeeeFloat ||
         (header.format_tag == kFormatExtensible && header.sub_format == kFormatIeeeFloat);
}

SampleEncoding sample_encoding(const WavHeader& header) {
  return sample_encoding(header.bits_per_sample, is_ieee_float(header));
}

// Encodings are compared rather than format tags, so a plain header and an extensible one with the
// same bits and float-ness match.
bool same_sample_format(const WavHeader& a, const WavHeader& b) {
  return a.channels == b.channels && a.sample_rate == b.sample_rate && a.bits_per_sample == b.bits_per_sample &&
         a.block_align == b.block_align && sample_encoding(a) == sample_encoding(b);
}

Result<WavHeader> parse_wav_header(const std::filesystem::path& path) {
  // The buffer serves the small header reads; reads of kWavHeaderBufferBytes or more go directly
  // to the file.
  auto file = BufferedFile::open(path, kWavHeaderBufferBytes, kWavHeaderBufferBytes);
  if (!file) return fail(file.error());
  return parse_wav_header(*file);
}

Result<WavHeader> parse_wav_header(ByteSource& source) {
  auto file_len = source.length();
  if (!file_len) return fail(file_len.error());
  // The seek is needed because a shared source starts wherever the other reader left the position;
  // counting from 0 makes the reader's offset absolute.
  if (auto placed = source.seek(0, SeekFrom::Start); !placed) return fail(placed.error());
  LittleEndianReader in(source);

  auto riff = in.id();
  if (!riff) return fail(riff.error());
  if (!is_id(*riff, "RIFF")) return fail(AppError::wav_format("Not a RIFF file"));
  // The RIFF size is often wrong in recorder files and is not needed: the walk ends at the data chunk.
  auto riff_size = in.u32();
  if (!riff_size) return fail(riff_size.error());
  auto wave = in.id();
  if (!wave) return fail(wave.error());
  if (!is_id(*wave, "WAVE")) return fail(AppError::wav_format("Not a WAVE file"));

  WavHeader header;
  bool have_fmt = false;
  for (;;) {
    auto id = in.id();
    // A failed id read passes its error on as the size, so a file ending in the middle of a chunk
    // header is handled like one ending between chunks.
    auto size = id ? in.u32() : Result<std::uint32_t>(fail(id.error()));
    // Running out of bytes is reported as the missing chunk, "No data chunk found" once fmt has
    // been seen, and the read error itself is not passed on.
    if (!size) return fail(AppError::wav_format(have_fmt ? "No data chunk found" : "No fmt chunk found"));

    if (is_id(*id, "fmt ")) {
      auto read = read_fmt_chunk(in, *size, header);
      if (!read) return fail(read.error());
      // For a 40-byte extensible fmt chunk, 26 bytes are read and 14 skipped.
      if (*size > *read) {
        // RIFF chunks are padded to an even length: a 19-byte chunk that had 18 bytes read skips 1
        // + 1 = 2.
        auto skipped = in.skip(*size - *read + (*size & 1u));
        if (!skipped) return fail(skipped.error());
      }
      have_fmt = true;
    } else if (is_id(*id, "data")) {
      if (!have_fmt) return fail(AppError::wav_format("No fmt chunk found"));
      // The offset falls just past the data chunk's id and size. The chunk's declared size is not
      // used: with a file of 1044 bytes and an offset of 44, data_len is 1000.
      header.data_offset = in.offset();
      // An offset beyond the length (chunks skipped past the end, or a file that grew after its
      // length was taken) gives no sample data rather than a wrapped-around length.
      header.data_len = *file_len > in.offset() ? *file_len - in.offset() : 0;
      return header;
    } else {
      // Any other chunk is skipped with its pad byte, so a size of 7 skips 8. A skip past the end
      // makes the next id read fail, which then reports "No data chunk found".
      auto skipped = in.skip(std::uint64_t{*size} + (*size & 1u));
      if (!skipped) return fail(skipped.error());
    }
  }
}

}  // namespace veldrane
