/*
 * Implements a byte source over a read-only file with a heap buffer of fixed capacity. The buffer
 * is refilled only once it is empty, and a large read into an empty buffer bypasses it. A seek
 * either moves within the buffered bytes or moves the descriptor and empties the buffer.
 */
#include "wav/reader/buffered_file.h"

#include <algorithm>
#include <cstring>

namespace veldrane {

// Clamping keeps reads of at least `capacity` bytes out of the buffer: capacity 4096 with
// direct_from 8192 becomes 4096, so a 5000-byte read goes straight to the file.
BufferedFile::BufferedFile(ReadOnlyFile file, std::size_t capacity, std::size_t direct_from)
    : file_(std::move(file)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity),
      direct_from_(std::min(direct_from, capacity)) {}

Result<BufferedFile> BufferedFile::open(const std::filesystem::path& path, std::size_t capacity,
                                        std::size_t direct_from) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail(file.error());
  return BufferedFile(std::move(*file), capacity, direct_from);
}

Result<BufferedFile> BufferedFile::share(std::size_t capacity) const {
  auto file = file_.duplicate();
  if (!file) return fail(file.error());
  // Passing `capacity` as direct_from means the copy buffers only reads smaller than its buffer.
  return BufferedFile(std::move(*file), capacity, capacity);
}

Result<std::uint64_t> BufferedFile::length() const { return file_.length(); }

Result<std::size_t> BufferedFile::read_some(std::uint8_t* dest, std::size_t len) {
  if (len == 0) return 0;
  // With an empty buffer, a 100-byte read (direct_from 64K) refills up to the full capacity and
  // then serves its 100 bytes from it.
  if (buffered() == 0) {
    if (len >= direct_from_) return file_.read(dest, len);
    auto n = file_.read(buffer_.get(), capacity_);
    if (!n) return n;
    pos_ = 0;
    filled_ = *n;
    if (filled_ == 0) return 0;
  }
  // A call never refills in the middle, so it can return fewer than `len` bytes before the end of
  // the file.
  const std::size_t n = std::min(len, buffered());
  std::memcpy(dest, buffer_.get() + pos_, n);
  pos_ += n;
  return n;
}

VoidResult BufferedFile::seek_to(std::uint64_t offset) {
  if (auto placed = file_.seek_to(offset); !placed) return placed;
  // The buffer is dropped only after the descriptor has moved; a failed seek keeps both.
  pos_ = filled_ = 0;
  return {};
}

VoidResult BufferedFile::seek(std::uint64_t offset, SeekFrom from) {
  if (from == SeekFrom::Start) return seek_to(offset);
  // With 10 bytes buffered, an offset of 4 only advances pos_, while an offset of 30 moves the
  // descriptor 20 bytes forward.
  if (offset <= buffered()) {
    pos_ += static_cast<std::size_t>(offset);
    return {};
  }
  // The descriptor stands after the buffered bytes, so only the rest is sought over.
  const std::uint64_t rest = offset - buffered();
  if (auto placed = file_.seek_forward(rest); !placed) return placed;
  pos_ = filled_ = 0;
  return {};
}

}  // namespace veldrane
