/*
 * Decodes a fixed-size prefix of a folder's SE_LOG.BIN into an SeLog: sample rate, file count,
 * recording mode and marker tags. The folder overload opens the file with a buffer of exactly that
 * prefix size and hands it to the byte-source overload, which does all the decoding from
 * little-endian words.
 */
#include "session/se_log.h"

#include <array>
#include <cstring>

#include "wav/reader/buffered_file.h"

namespace veldrane {

namespace {

constexpr std::size_t kSampleRateAt = 0x008;
constexpr std::size_t kFileCountAt = 0x010;
constexpr std::size_t kMarkerCountAt = 0x014;
constexpr std::size_t kMarkerTableAt = 0x41C;
constexpr std::size_t kMarkerSlots = 64;
constexpr std::size_t kModeWordAt = 0x624;
constexpr std::uint32_t kModeDualCard1 = 3;
constexpr std::uint32_t kModeDualCard2 = 4;

// Builds a word from four bytes, least significant first, so offset + 3 must stay inside the
// array. Every use here does: the mode word ends at 0x627 and the last marker slot at 0x51B.
std::uint32_t word_at(const std::array<std::uint8_t, kSeLogMinSize>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Any other word, including zero, is read as single-card.
RecordingMode mode_from_word(std::uint32_t word) {
  switch (word) {
    case kModeDualCard1: return RecordingMode::DualSdCard1;
    case kModeDualCard2: return RecordingMode::DualSdCard2;
    default: return RecordingMode::SingleSd;
  }
}

}  // namespace

std::optional<SeLog> read_se_log(const std::filesystem::path& folder) {
  // Nothing past the mode word is used, so only that much of the log is read.
  auto file = BufferedFile::open(folder / "SE_LOG.BIN", kSeLogMinSize, kSeLogMinSize);
  if (!file) return std::nullopt;
  return read_se_log(*file);
}

std::optional<SeLog> read_se_log(ByteSource& source) {
  std::array<std::uint8_t, kSeLogMinSize> bytes;
  if (!read_exact(source, bytes.data(), bytes.size())) return std::nullopt;

  SeLog log;
  log.sample_rate = word_at(bytes, kSampleRateAt);
  log.file_count = word_at(bytes, kFileCountAt);
  log.recording_mode = mode_from_word(word_at(bytes, kModeWordAt));
  // The stored count is capped at the table's 64 slots, so a larger value cannot read past the
  // table.
  const std::size_t slots = std::min<std::size_t>(word_at(bytes, kMarkerCountAt), kMarkerSlots);
  // Without a sample rate no time can be computed, so all markers are dropped.
  if (log.sample_rate != 0) {
    for (std::size_t i = 0; i < slots; ++i) {
      const std::uint32_t position = word_at(bytes, kMarkerTableAt + 4 * i);
      // Zero marks an empty slot; for example, position 96000 at 48000 Hz becomes a tag at 2.0
      // seconds.
      if (position == 0) continue;
      log.tags.push_back(Tag{position, static_cast<double>(position) / static_cast<double>(log.sample_rate)});
    }
  }
  return log;
}

}  // namespace veldrane
