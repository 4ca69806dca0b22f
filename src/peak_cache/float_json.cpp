/*
 * Formats floats as JSON numbers in fixed character buffers. std::to_chars in scientific form
 * gives the shortest digits that read back as the same float, and format_into rewrites them as a
 * plain decimal for exponents from -6 to 12, or as digits with an "e" exponent beyond that range.
 * write_f32_array fills a 64 KiB stack chunk and appends it to the writer's text whenever less
 * than one value and a comma of room remain, and once at the end.
 */
#include "peak_cache/float_json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace veldrane {

namespace {

// Longest text: sign, "0.", five zeros and nine digits.
constexpr std::size_t kMaxF32Text = 24;

// At most nine digits: a plain loop beats a library call for copies this short.
char* copy_digits(char* out, const char* digits, int count) {
  for (int i = 0; i < count; ++i) *out++ = digits[i];
  return out;
}

char* format_into(char* out, float value) {
  // JSON has no NaN or infinity, so they are written as null.
  if (!std::isfinite(value)) return copy_digits(out, "null", 4);
  if (value == 0.0f) {
    // The sign of -0.0 is kept.
    if (std::signbit(value)) *out++ = '-';
    return copy_digits(out, "0.0", 3);
  }
  char sci[32];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* const end = result.ptr;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[16];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is parsed.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  // Examples: 1234.5 has digits 12345 and exponent 3, giving "1234.5"; 100 has digit 1 and
  // exponent 2, padded to "100.0"; 0.00125 gives "0.00125"; 1e20 gives "1e20".
  if (exponent >= -6 && exponent <= 12) {
    if (exponent >= 0) {
      if (n <= exponent + 1) {
        out = copy_digits(out, digits, n);
        for (int i = n; i < exponent + 1; ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
      } else {
        out = copy_digits(out, digits, exponent + 1);
        *out++ = '.';
        out = copy_digits(out, digits + exponent + 1, n - exponent - 1);
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
      out = copy_digits(out, digits, n);
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = copy_digits(out, digits + 1, n - 1);
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, exponent).ptr;
}

}  // namespace

void append_f32_json(std::string& out, float value) {
  char buffer[kMaxF32Text];
  out.append(buffer, format_into(buffer, value));
}

void write_f32_array(JsonWriter& out, const float* values, std::size_t count) {
  out.raw_with([&](std::string& text) {
    text.reserve(text.size() + 2 + count * 12);
    char chunk[1 << 16];
    char* p = chunk;
    *p++ = '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (static_cast<std::size_t>(chunk + sizeof chunk - p) < kMaxF32Text + 1) {
        text.append(chunk, p);
        p = chunk;
      }
      if (i) *p++ = ',';
      p = format_into(p, values[i]);
    }
    *p++ = ']';
    text.append(chunk, p);
  });
}

}  // namespace veldrane
