#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/app_error.h"
#include "wav/reader/wav_header.h"

namespace veldrane {

struct WavFileEntry {
  std::filesystem::path path;
  WavHeader header;
  std::uint64_t frames = 0;  // data_len / block_align; 0 when block_align is 0
};

// One card's ordered WAV files as one continuous stream of interleaved frames, raw sample bytes
// exactly as stored. Owned and used by one thread at a time.
class MultiFileReader {
 public:
  static Result<MultiFileReader> open(std::vector<std::filesystem::path> files);

  MultiFileReader(MultiFileReader&&) noexcept;
  MultiFileReader& operator=(MultiFileReader&&) noexcept;
  ~MultiFileReader();

  // Positions the stream at an absolute frame; "Frame {} is beyond total frames {}" past the end.
  VoidResult seek(std::uint64_t frame);
  // Reads up to `count` whole frames into `buffer` (at least count * block_align bytes); returns
  // the frames delivered, fewer only at the end of the last file.
  Result<std::uint64_t> read_frames(std::uint8_t* buffer, std::size_t buffer_len, std::uint64_t count);

  const WavHeader& format() const { return format_; }
  std::uint64_t total_frames() const { return total_frames_; }
  const std::vector<WavFileEntry>& entries() const { return entries_; }

 private:
  struct Stream;
  MultiFileReader() = default;
  VoidResult open_file(std::size_t index);

  std::vector<WavFileEntry> entries_;
  WavHeader format_;
  std::uint64_t total_frames_ = 0;
  std::size_t current_file_ = 0;
  std::unique_ptr<Stream> stream_;
  std::uint64_t consumed_ = 0;
};

}  // namespace veldrane
