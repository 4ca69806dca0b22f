#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/json_values.h"

namespace veldrane {

// One reader for every record with named fields (track updates, presets, snapshots), driven by a
// field spec, in two modes:
//   - from a decoded JSON value (command arguments): an object is read in ascending order of its
//     key texts, the first bad value ends the reading, then the first missing field in declared
//     order is reported; no position;
//   - from JSON text (files): keys in document order, a named key given twice is a "duplicate
//     field", and every message ends with " at line {} column {}".
// In both modes unknown keys are ignored and a record may be an array of its values in field
// order.

template <class T>
using ReadResult = tl::expected<T, std::string>;

enum class FieldKind {
  Value,       // read by its own value reader
  RecordList,  // an array of nested records
};

// The untyped view of a record spec that the text reader walks.
class RecordShape {
 public:
  virtual ~RecordShape() = default;
  virtual std::string_view name() const = 0;
  virtual std::size_t field_count() const = 0;
  virtual std::string_view field_name(std::size_t field) const = 0;
  virtual FieldKind field_kind(std::size_t field) const = 0;
  // The element record of a RecordList field.
  virtual const RecordShape* element_shape(std::size_t field) const = 0;
  // Runs a Value field's reader on `value` and gives its message, or nothing when it is good.
  virtual tl::expected<void, std::string> check_value(std::size_t field, const nlohmann::json& value) const = 0;
};

template <class T>
struct RecordField {
  std::string_view name;
  std::function<tl::expected<void, std::string>(const nlohmann::json&, T&)> read;
  FieldKind kind = FieldKind::Value;
  const RecordShape* element_shape = nullptr;
};

using FieldReader = std::function<tl::expected<void, std::string>(std::size_t field, const nlohmann::json&)>;

// The value mode's walk over an object or array; `read_field` stores one field's value.
tl::expected<void, std::string> read_record_fields(const RecordShape& shape, const nlohmann::json& value,
                                                   const FieldReader& read_field);

// The text mode's checking pass: the record as a decoded value holding only the named members
// (no unknown keys, no repeats), or the message with its position. Reading that value in value
// mode then cannot fail.
tl::expected<nlohmann::json, std::string> checked_record_value(std::string_view text, const RecordShape& shape);

// " at line {} column {}" for the position after `offset` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

template <class T>
class RecordSpec final : public RecordShape {
 public:
  RecordSpec(std::string_view name, std::vector<RecordField<T>> fields) : name_(name), fields_(std::move(fields)) {}

  // Value mode.
  ReadResult<T> read(const nlohmann::json& value) const {
    T record{};
    auto done = read_record_fields(*this, value, [&](std::size_t field, const nlohmann::json& field_value) {
      return fields_[field].read(field_value, record);
    });
    if (!done) return tl::unexpected(std::move(done.error()));
    return record;
  }

  // Text mode.
  ReadResult<T> read_text(std::string_view text) const {
    auto checked = checked_record_value(text, *this);
    if (!checked) return tl::unexpected(std::move(checked.error()));
    auto record = read(*checked);
    if (!record) return tl::unexpected(record.error() + position_suffix(text, text.size()));
    return record;
  }

  std::string_view name() const override { return name_; }
  std::size_t field_count() const override { return fields_.size(); }
  std::string_view field_name(std::size_t field) const override { return fields_[field].name; }
  FieldKind field_kind(std::size_t field) const override { return fields_[field].kind; }
  const RecordShape* element_shape(std::size_t field) const override { return fields_[field].element_shape; }
  tl::expected<void, std::string> check_value(std::size_t field, const nlohmann::json& value) const override {
    T scratch{};
    return fields_[field].read(value, scratch);
  }

 private:
  std::string_view name_;
  std::vector<RecordField<T>> fields_;
};

// A field read by `reader` (const nlohmann::json& -> tl::expected<M, std::string>) into `member`.
template <class T, class M, class Reader>
RecordField<T> value_field(std::string_view name, M T::*member, Reader reader) {
  return {name,
          [member, reader](const nlohmann::json& value, T& record) -> tl::expected<void, std::string> {
            auto read = reader(value);
            if (!read) return tl::unexpected(std::move(read.error()));
            record.*member = std::move(*read);
            return {};
          },
          FieldKind::Value, nullptr};
}

template <class E>
ReadResult<std::vector<E>> read_record_list(const nlohmann::json& value, const RecordSpec<E>& element) {
  if (!value.is_array()) return tl::unexpected(invalid_type_message(value, "a sequence"));
  std::vector<E> records;
  records.reserve(value.size());
  for (const auto& item : value) {
    auto record = element.read(item);
    if (!record) return tl::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// A field holding an array of `element` records. `element` must outlive the record spec that refers to it.
template <class T, class E>
RecordField<T> record_list_field(std::string_view name, std::vector<E> T::*member, const RecordSpec<E>& element) {
  return {name,
          [member, &element](const nlohmann::json& value, T& record) -> tl::expected<void, std::string> {
            auto read = read_record_list(value, element);
            if (!read) return tl::unexpected(std::move(read.error()));
            record.*member = std::move(*read);
            return {};
          },
          FieldKind::RecordList, &element};
}

// Value readers shared by the records.
ReadResult<std::uint64_t> read_u64_value(const nlohmann::json& value);    // expected text "u64"
ReadResult<std::uint64_t> read_index_value(const nlohmann::json& value);  // expected text "usize"
ReadResult<std::uint32_t> read_u32_value(const nlohmann::json& value);    // expected text "u32"

}  // namespace veldrane
