#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldrane {

// Shortest decimal text that reads back as the same value; plain notation for magnitudes in
// [1e-6, 1e13) (32-bit) or [1e-5, 1e16) (64-bit), exponent notation ("1.5e-7") outside;
// whole values keep ".0". Not-finite values have no JSON form: callers write null.
std::string format_f32(float value);
std::string format_f64(double value);
// Always plain decimal notation, with ".0" when the text has no decimal point ("1e20" reads
// "100000000000000000000.0"); used where a found value is described in a message.
std::string format_f64_plain(double value);

// Appends `text` as a JSON string literal (quotes included) with the standard escapes.
void append_json_string(std::string& out, std::string_view text);

// A small streaming JSON writer. Compact by default; `pretty` gives two-space indentation,
// ": " after keys, one member or element per line and "[]" / "{}" for empty containers.
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& u64(std::uint64_t value);
  JsonWriter& i64(std::int64_t value);
  // 32-bit floats are written from the float itself, never from its 64-bit widening.
  JsonWriter& f32(float value);
  JsonWriter& f64(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Inserts an already formed JSON value.
  JsonWriter& raw(std::string_view json);
  // Inserts one already formed JSON value that `append(std::string&)` adds to the end of the
  // output, so long values are written in place without an intermediate copy.
  template <class F>
  JsonWriter& raw_with(F&& append) {
    before_value();
    append(out_);
    return *this;
  }

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool is_object;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

// Records with a JSON form provide `void write_json(JsonWriter&, const T&)`.
template <class T>
std::string to_json(const T& value, bool pretty = false) {
  JsonWriter writer(pretty);
  write_json(writer, value);
  return writer.take();
}

}  // namespace veldrane
