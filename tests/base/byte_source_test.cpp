#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "session_fixture.h"
#include "wav/reader/buffered_file.h"

namespace veldrane {
namespace {

// One step of a walk over a source: a read of up to `count` bytes, or a move.
struct Step {
  enum Kind { Read, SeekStart, SeekCurrent } kind;
  std::uint64_t count;
};

// What the walk must give over `bytes`: the bytes read at each Read step, joined by "|".
std::string model_walk(const std::string& bytes, const std::vector<Step>& steps) {
  std::string out;
  std::uint64_t at = 0;
  for (const Step& step : steps) {
    if (step.kind == Step::SeekStart) at = step.count;
    if (step.kind == Step::SeekCurrent) at += step.count;
    if (step.kind != Step::Read) continue;
    if (at < bytes.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(step.count, bytes.size() - at);
      out += bytes.substr(at, n);
      at += n;
    }
    out += "|";
  }
  return out;
}

std::string walk(ByteSource& source, const std::vector<Step>& steps) {
  std::string out;
  for (const Step& step : steps) {
    if (step.kind != Step::Read) {
      auto moved = source.seek(step.count, step.kind == Step::SeekStart ? SeekFrom::Start : SeekFrom::Current);
      if (!moved) return moved.error().full_text();
      continue;
    }
    std::string got(step.count, '\0');
    auto n = read_up_to(source, reinterpret_cast<std::uint8_t*>(got.data()), got.size());
    if (!n) return n.error().full_text();
    out += got.substr(0, *n) + "|";
  }
  return out;
}

// The memory source and the file source, unbuffered and through buffers smaller than the reads,
// give the same bytes for every walk: moves within the buffer, past it and past the end.
TEST(ByteSource, MemoryAndFileSourcesWalkAlike) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 75);
  using S = Step;
  const std::vector<std::vector<Step>> walks = {
      {{S::Read, 100}},
      {{S::Read, 3}, {S::Read, 4}, {S::Read, 200}, {S::Read, 1}},
      {{S::Read, 2}, {S::SeekCurrent, 3}, {S::Read, 2}, {S::SeekCurrent, 20}, {S::Read, 5}},
      {{S::Read, 1}, {S::SeekCurrent, 0}, {S::Read, 1}, {S::SeekCurrent, 6}, {S::Read, 1}},
      {{S::SeekStart, 90}, {S::Read, 20}, {S::SeekStart, 5}, {S::Read, 3}},
      {{S::SeekCurrent, 150}, {S::Read, 4}, {S::SeekStart, 98}, {S::Read, 4}},
      {{S::Read, 12}, {S::SeekStart, 2}, {S::Read, 12}},
  };
  fixture::TempDir dir;
  {
    std::ofstream out(dir / "bytes", std::ios::binary);
    out << bytes;
  }
  struct Buffering {
    std::size_t capacity;
    std::size_t direct_from;
  };
  for (const auto& steps : walks) {
    const std::string expected = model_walk(bytes, steps);
    SCOPED_TRACE(expected);
    MemorySource memory(bytes);
    EXPECT_EQ(walk(memory, steps), expected);
    for (const Buffering& b : {Buffering{0, 0}, Buffering{8, 4}, Buffering{8192, 8192}}) {
      SCOPED_TRACE(b.capacity);
      auto file = BufferedFile::open(dir / "bytes", b.capacity, b.direct_from);
      ASSERT_TRUE(file);
      EXPECT_EQ(walk(*file, steps), expected);
      EXPECT_EQ(file->length(), bytes.size());
    }
  }
}

TEST(ByteSource, ExactReadsFailWhenTheSourceEndsFirst) {
  MemorySource source(std::string_view("abcdef"));
  std::uint8_t four[4];
  ASSERT_TRUE(read_exact(source, four, 4));
  EXPECT_EQ(std::string(four, four + 4), "abcd");
  const auto short_read = read_exact(source, four, 4);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().full_text(), "IO error: failed to fill whole buffer");
  EXPECT_EQ(source.length(), 6u);
}

}  // namespace
}  // namespace veldrane
