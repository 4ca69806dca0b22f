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

// What a card's files held when the session was loaded: the recording's format and each file's
// frames, in list order.
struct LoadedFiles {
  WavHeader format;
  std::vector<std::uint64_t> file_frames;
};

// One card's ordered WAV files as one continuous stream of interleaved frames, raw sample bytes
// exactly as stored. Owned and used by one thread at a time.
//
// Files may change under a running reader (a card copied over, a file cut short). The reader
// never delivers a partial or shifted frame: a file that ends before its counted frames, or that
// holds another format when it is opened, fails the read with an Io error naming the file.
class MultiFileReader {
 public:
  static Result<MultiFileReader> open(std::vector<std::filesystem::path> files);
  // The same, held to what the files were at load: a file with fewer frames or another format
  // now is refused, and frames a file gained since are not read, so every frame keeps its place.
  static Result<MultiFileReader> open(std::vector<std::filesystem::path> files, const LoadedFiles& loaded);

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
  static Result<MultiFileReader> open_checked(std::vector<std::filesystem::path> files, const LoadedFiles* loaded);
  VoidResult open_file(std::size_t index);

  std::vector<WavFileEntry> entries_;
  WavHeader format_;
  std::uint64_t total_frames_ = 0;
  std::size_t current_file_ = 0;
  std::unique_ptr<Stream> stream_;
  std::uint64_t consumed_ = 0;
};

}  // namespace veldrane
