/*
 * Provides the looping read helpers for any `ByteSource`, along with the in-memory source.
 * `read_exact` builds on `read_up_to`, which keeps calling `read_some` until the request is filled
 * or a read returns 0.
 */
#include "base/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace veldrane {

Result<std::size_t> read_up_to(ByteSource& source, std::uint8_t* dest, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    auto n = source.read_some(dest + got, len - got);
    if (!n) return fail(n.error());
    // A read of 0 ends the loop but keeps the partial count, so `read_exact` can report a short
    // read instead of an IO failure.
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

VoidResult read_exact(ByteSource& source, std::uint8_t* dest, std::size_t len) {
  auto got = read_up_to(source, dest, len);
  if (!got) return fail(got.error());
  if (*got < len) return fail(AppError::io_short_read());
  return {};
}

Result<std::size_t> MemorySource::read_some(std::uint8_t* dest, std::size_t len) {
  // After a seek past the end the position may exceed the size; reads there give 0, not an error.
  if (at_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(len, bytes_.size() - at_);
  if (n > 0) std::memcpy(dest, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

VoidResult MemorySource::seek(std::uint64_t offset, SeekFrom from) {
  // Current adds to the present position. For example, with `at_` at 10, an offset of INT64_MAX
  // minus 5 is rejected.
  const std::uint64_t base = from == SeekFrom::Start ? 0 : at_;
  // A file's offsets stop at the largest signed 64-bit value; memory follows the same rule.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - base) {
    return fail(AppError::io_os(EINVAL));
  }
  at_ = base + offset;
  return {};
}

}  // namespace veldrane
