/*
 * Formats numbers and strings for JSON and drives a streaming writer. Floats go through
 * `shortest_decimal`, which takes the shortest round-trip scientific text from `to_chars` and
 * splits it into sign, digits and exponent. `plain` or `scientific` then rebuild the text, and
 * `format_shortest` chooses between them by exponent range. `JsonWriter` keeps a stack of open
 * containers and an after-key flag. Each value method first calls `before_value` to place commas
 * and pretty-print newlines, so begin and end calls must pair up in order.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace veldrane {

namespace {

struct Decimal {
  bool negative;
  std::string digits;  // no leading or trailing zeros, at least one digit
  int exponent;        // value = d.ddd * 10^exponent
};

template <class F>
Decimal shortest_decimal(F value) {
  char buffer[64];
  // Without a precision, the scientific format gives the shortest text that reads back exactly,
  // for example 1500.0 gives "1.5e+03".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  Decimal d{false, {}, 0};
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const auto e_pos = text.find('e');
  // The mantissa's digits are taken with the point dropped, so "1.5" becomes "15".
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') d.digits += c;
  }
  // `atoi` reads "+03" as 3 and "-07" as -7.
  d.exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string plain(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    // Digits "15" with exponent 3 give n=2 ≤ 4, padded to "1500.0". With exponent 0 the else
    // branch splits them as "1.5".
    if (n <= d.exponent + 1) {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
      out += ".0";
    } else {
      out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
      out += '.';
      out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
    }
  } else {
    // Digits "15" with exponent -7 get 6 zeros after "0.", giving "0.00000015".
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string scientific(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

template <class F>
std::string format_shortest(F value, int min_exponent, int max_exponent) {
  // Zero is handled before `shortest_decimal`, keeping its sign and the ".0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const Decimal d = shortest_decimal(value);
  // With the 64-bit range [-5, 15], 1e16 has exponent 16 and reads "1e16", while 1e-5 reads
  // "0.00001".
  if (d.exponent >= min_exponent && d.exponent <= max_exponent) return plain(d);
  return scientific(d);
}

}  // namespace

std::string format_f32(float value) { return format_shortest(value, -6, 12); }
std::string format_f64(double value) { return format_shortest(value, -5, 15); }

std::string format_f64_plain(double value) {
  // Non-finite values get words rather than digits, since this text goes into messages, not JSON.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  return plain(shortest_decimal(value));
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of 0x20 and above, other than quote and backslash, are copied later as whole runs.
    // This includes DEL and UTF-8 bytes, which stay unescaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

void JsonWriter::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  // A value right after a key takes no comma or newline, because `key()` already placed them
  // before the name.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no separator.
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent();
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  // The first field is `is_object`; arrays push false. Both levels start empty.
  stack_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  // Precondition: a matching begin call is open. Calling on an empty stack is undefined.
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // An empty container closes on the same line, giving "{}" or "[]" even when pretty.
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  // The next value call sees this flag and writes directly after the colon.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::f32(float value) {
  before_value();
  // Non-finite floats have no JSON number form and become null.
  if (std::isfinite(value)) {
    out_ += format_f32(value);
  } else {
    out_ += "null";
  }
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  if (std::isfinite(value)) {
    out_ += format_f64(value);
  } else {
    out_ += "null";
  }
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  // The text is inserted as given, with no check that it is valid JSON.
  out_ += json;
  return *this;
}

}  // namespace veldrane
