#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/app_error.h"
#include "base/byte_source.h"
#include "platform/file.h"

namespace veldrane {

// A read-only regular file behind a read buffer of a fixed capacity: the file form of a byte
// source. A read of at least `direct_from` bytes that finds the buffer empty goes straight into
// the caller's memory, so a `direct_from` of 0 reads without buffering, for callers that buffer
// on their own.
class BufferedFile final : public ByteSource {
 public:
  static Result<BufferedFile> open(const std::filesystem::path& path, std::size_t capacity, std::size_t direct_from);
  // A second reader of the same open file with a buffer of its own. The two share the file
  // position, so the caller seeks before switching back.
  Result<BufferedFile> share(std::size_t capacity) const;

  // Tells the system that the file is read front to back.
  void expect_sequential_reads() { file_.expect_sequential_reads(); }
  // The file's length from its metadata.
  Result<std::uint64_t> length() const override;
  // One read of at most `len` bytes; 0 at the end of the file.
  Result<std::size_t> read_some(std::uint8_t* dest, std::size_t len) override;
  // A move forward that stays within the buffered bytes keeps them.
  VoidResult seek(std::uint64_t offset, SeekFrom from) override;
  // Moves to an absolute offset and drops the buffered bytes.
  VoidResult seek_to(std::uint64_t offset);

 private:
  BufferedFile(ReadOnlyFile file, std::size_t capacity, std::size_t direct_from);
  std::size_t buffered() const { return filled_ - pos_; }

  ReadOnlyFile file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t direct_from_ = 0;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace veldrane
