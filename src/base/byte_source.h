#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/app_error.h"

namespace veldrane {

enum class SeekFrom {
  Start,    // an absolute offset
  Current,  // forward from the current position
};

// Where the parsers of outside bytes (WAV headers, the session log, peak cache files, CSV lists)
// take their input from: an open file, or bytes already in memory (tests and fuzz targets).
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // One read of at most `len` bytes; 0 at the end.
  virtual Result<std::size_t> read_some(std::uint8_t* dest, std::size_t len) = 0;
  // Moves the position; past the end is allowed, and reads there give 0.
  virtual VoidResult seek(std::uint64_t offset, SeekFrom from) = 0;
  // The whole length in bytes.
  virtual Result<std::uint64_t> length() const = 0;
};

// Reads until `len` bytes arrived or the source ended, and gives how many arrived.
Result<std::size_t> read_up_to(ByteSource& source, std::uint8_t* dest, std::size_t len);
// Exactly `len` bytes, or `AppError::io_short_read()` when the source ends first.
VoidResult read_exact(ByteSource& source, std::uint8_t* dest, std::size_t len);

// Bytes in memory that the source does not own.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit MemorySource(std::string_view bytes)
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

  Result<std::size_t> read_some(std::uint8_t* dest, std::size_t len) override;
  VoidResult seek(std::uint64_t offset, SeekFrom from) override;
  Result<std::uint64_t> length() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

}  // namespace veldrane
