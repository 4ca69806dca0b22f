#include "base/record_reader.h"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <streambuf>
#include <limits>
#include <type_traits>
#include <variant>

namespace veldrane {

namespace {

std::string struct_text(const RecordShape& shape) { return "struct " + std::string(shape.name()); }

// "struct Name with N elements", the shape named when an array form is too short.
std::string struct_with_elements_text(const RecordShape& shape) {
  const std::size_t n = shape.field_count();
  return struct_text(shape) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

constexpr std::string_view kFewerElements = "fewer elements in array";

std::size_t find_field(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.field_count(); ++i) {
    if (shape.field_name(i) == key) return i;
  }
  return shape.field_count();
}

}  // namespace

tl::expected<void, std::string> read_record_fields(const RecordShape& shape, const nlohmann::json& value,
                                                   const FieldReader& read_field) {
  const std::size_t n = shape.field_count();
  if (value.is_object()) {
    // The decoded object keeps its keys sorted, so this walk is in ascending key order.
    std::vector<bool> seen(n, false);
    for (const auto& [key, field_value] : value.items()) {
      const std::size_t field = find_field(shape, key);
      if (field == n) continue;
      auto read = read_field(field, field_value);
      if (!read) return read;
      seen[field] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i]) return tl::unexpected(missing_field_message(shape.field_name(i)));
    }
    return {};
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    for (std::size_t i = 0; i < std::min(count, n); ++i) {
      auto read = read_field(i, value[i]);
      if (!read) return read;
    }
    if (count < n) return tl::unexpected(invalid_length_message(count, struct_with_elements_text(shape)));
    if (count > n) return tl::unexpected(invalid_length_message(count, kFewerElements));
    return {};
  }
  return tl::unexpected(invalid_type_message(value, struct_text(shape)));
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column);
}

namespace {

// Nesting deeper than this is refused, so hostile files cannot exhaust memory or time.
constexpr std::size_t kMaxDepth = 128;

// Members of a Value field's array or object that the checker keeps: value readers accept at
// most a one-member map (the map form of a track mode), so two members decide every outcome.
constexpr std::size_t kKeptMembers = 2;

// Hands the text to the JSON parser and tells how far the parser has read: the bytes it has
// taken, and whether it has asked for a byte past the end. Together they give the position of
// every event.
class ReadProgress final : public std::streambuf {
 public:
  explicit ReadProgress(std::string_view text) {
    // The parser only reads: the buffer's pointers are not const, its bytes are never written.
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }

  std::size_t taken() const { return static_cast<std::size_t>(gptr() - eback()); }
  bool reached_end() const { return reached_end_; }

 protected:
  // Asked for only when every byte has been taken.
  int_type underflow() override {
    reached_end_ = true;
    return traits_type::eof();
  }

 private:
  bool reached_end_ = false;
};

// What an open container of the text stands for.
struct RecordFrame {
  const RecordShape* shape = nullptr;
  nlohmann::json* node = nullptr;  // where the kept value is built
  bool array_form = false;         // given as an array of its values
  std::size_t count = 0;           // array form: values so far
  std::vector<bool> seen;          // object form: named keys met
  std::size_t pending = 0;         // object form: field of the value after the last key
  bool pending_known = false;      // false: that key is not named by the record
};

// An array of nested records.
struct ListFrame {
  const RecordShape* shape = nullptr;  // the element record
  nlohmann::json* node = nullptr;
};

// A Value field's array or object, collected for its value reader.
struct CollectFrame {
  std::size_t field = 0;      // the field that owns the value
  nlohmann::json collected;   // the value, nested containers kept empty
  std::string key;            // object: key of the coming member
};

// A value nobody reads.
struct SkipFrame {
  std::size_t depth = 1;  // open containers inside it
};

using Frame = std::variant<RecordFrame, ListFrame, CollectFrame, SkipFrame>;

// What the next value in the text stands for.
struct Slot {
  enum class Kind { Root, Field, Element, Member, Ignored } kind;
  std::size_t field = 0;
};

class RecordChecker final : public nlohmann::json_sax<nlohmann::json> {
 public:
  RecordChecker(std::string_view text, const RecordShape& root, ReadProgress& progress)
      : text_(text), root_shape_(root), progress_(progress) {}

  const std::string& error() const { return error_; }
  nlohmann::json take_value() { return std::move(root_); }

  bool null() override { return scalar(nlohmann::json(nullptr)); }
  bool boolean(bool value) override { return scalar(nlohmann::json(value)); }
  bool number_integer(number_integer_t value) override { return number(nlohmann::json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(nlohmann::json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(nlohmann::json(value)); }
  bool string(string_t& value) override { return scalar(nlohmann::json(std::move(value))); }
  bool binary(binary_t&) override { return fail("unexpected binary value", progress_.taken()); }

  bool start_object(std::size_t) override { return start(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& key) override {
    Frame& top = frames_.back();
    if (auto* collect = std::get_if<CollectFrame>(&top)) {
      collect->key = std::move(key);
      return true;
    }
    auto* record = std::get_if<RecordFrame>(&top);
    if (record == nullptr) return true;
    const std::size_t field = find_field(*record->shape, key);
    record->pending = field;
    record->pending_known = field < record->shape->field_count();
    if (!record->pending_known) return true;
    if (record->seen[field]) return fail(duplicate_field_message(key), progress_.taken());
    record->seen[field] = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    return fail(syntax_message(ex.what(), last_token), position);
  }

 private:
  bool fail(std::string message, std::size_t offset) {
    if (error_.empty()) error_ = message + position_suffix(text_, offset);
    return false;
  }

  // A number is only known to end when the parser has looked at the byte after it.
  bool number(nlohmann::json value) {
    number_offset_ = progress_.reached_end() ? progress_.taken() : progress_.taken() - 1;
    in_number_ = true;
    const bool ok = scalar(std::move(value));
    in_number_ = false;
    return ok;
  }

  std::size_t offset() const { return in_number_ ? number_offset_ : progress_.taken(); }

  Slot next_slot() {
    if (frames_.empty()) return {Slot::Kind::Root};
    return std::visit(
        [](auto& top) -> Slot {
          using Top = std::decay_t<decltype(top)>;
          if constexpr (std::is_same_v<Top, RecordFrame>) {
            if (top.array_form) {
              const std::size_t index = top.count++;
              if (index < top.shape->field_count()) return {Slot::Kind::Field, index};
              return {Slot::Kind::Ignored};
            }
            if (top.pending_known) return {Slot::Kind::Field, top.pending};
            return {Slot::Kind::Ignored};
          } else if constexpr (std::is_same_v<Top, ListFrame>) {
            return {Slot::Kind::Element};
          } else if constexpr (std::is_same_v<Top, CollectFrame>) {
            return {Slot::Kind::Member};
          } else {
            return {Slot::Kind::Ignored};
          }
        },
        frames_.back());
  }

  // The innermost frames of the kinds that a Field, Element or Member slot found on top.
  RecordFrame& top_record() { return std::get<RecordFrame>(frames_.back()); }
  ListFrame& top_list() { return std::get<ListFrame>(frames_.back()); }
  CollectFrame& top_collect() { return std::get<CollectFrame>(frames_.back()); }

  // Stores a checked value of the top record's field.
  void keep(std::size_t field, nlohmann::json value) {
    RecordFrame& top = top_record();
    if (top.array_form) {
      top.node->push_back(std::move(value));
    } else {
      (*top.node)[std::string(top.shape->field_name(field))] = std::move(value);
    }
  }

  void collect_member(nlohmann::json value) {
    CollectFrame& top = top_collect();
    if (top.collected.is_object()) {
      if (top.collected.size() < kKeptMembers || top.collected.contains(top.key)) {
        top.collected[top.key] = std::move(value);
      }
    } else if (top.collected.size() < kKeptMembers) {
      top.collected.push_back(std::move(value));
    }
  }

  bool scalar(nlohmann::json value) {
    const Slot slot = next_slot();
    switch (slot.kind) {
      case Slot::Kind::Root:
        return fail(invalid_type_message(value, struct_text(root_shape_)), offset());
      case Slot::Kind::Element:
        return fail(invalid_type_message(value, struct_text(*top_list().shape)), offset());
      case Slot::Kind::Member:
        collect_member(std::move(value));
        return true;
      case Slot::Kind::Ignored:
        return true;
      case Slot::Kind::Field: {
        const RecordShape& shape = *top_record().shape;
        if (shape.field_kind(slot.field) == FieldKind::RecordList) {
          return fail(invalid_type_message(value, "a sequence"), offset());
        }
        auto checked = shape.check_value(slot.field, value);
        if (!checked) return fail(checked.error(), offset());
        keep(slot.field, std::move(value));
        return true;
      }
    }
    return true;
  }

  static RecordFrame record_frame(const RecordShape& shape, nlohmann::json* node, bool is_object) {
    RecordFrame frame{.shape = &shape, .node = node, .array_form = !is_object};
    if (is_object) frame.seen.assign(shape.field_count(), false);
    return frame;
  }

  bool start(bool is_object) {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", progress_.taken());
    const Slot slot = next_slot();
    nlohmann::json empty = is_object ? nlohmann::json::object() : nlohmann::json::array();
    switch (slot.kind) {
      case Slot::Kind::Root:
        root_ = std::move(empty);
        frames_.push_back(record_frame(root_shape_, &root_, is_object));
        return true;
      case Slot::Kind::Element: {
        ListFrame& list = top_list();
        list.node->push_back(std::move(empty));
        // The new frame may move the vector's frames, so the list is not used after it.
        RecordFrame element = record_frame(*list.shape, &list.node->back(), is_object);
        frames_.push_back(std::move(element));
        return true;
      }
      case Slot::Kind::Member:
        collect_member(std::move(empty));
        frames_.push_back(SkipFrame{});
        return true;
      case Slot::Kind::Ignored:
        if (auto* skip = frames_.empty() ? nullptr : std::get_if<SkipFrame>(&frames_.back())) {
          ++skip->depth;
        } else {
          frames_.push_back(SkipFrame{});
        }
        return true;
      case Slot::Kind::Field: {
        RecordFrame& record = top_record();
        const RecordShape& shape = *record.shape;
        if (shape.field_kind(slot.field) == FieldKind::RecordList) {
          if (is_object) return fail(invalid_type_message(empty, "a sequence"), progress_.taken());
          keep(slot.field, std::move(empty));
          nlohmann::json* list_node =
              record.array_form ? &record.node->back() : &(*record.node)[std::string(shape.field_name(slot.field))];
          frames_.push_back(ListFrame{shape.element_shape(slot.field), list_node});
          return true;
        }
        frames_.push_back(CollectFrame{slot.field, std::move(empty), {}});
        return true;
      }
    }
    return true;
  }

  bool end() {
    --depth_;
    Frame& top = frames_.back();
    if (auto* skip = std::get_if<SkipFrame>(&top)) {
      if (--skip->depth == 0) frames_.pop_back();
      return true;
    }
    if (auto* record = std::get_if<RecordFrame>(&top)) {
      if (!end_record(*record)) return false;
      frames_.pop_back();
      return true;
    }
    if (auto* collect = std::get_if<CollectFrame>(&top)) {
      nlohmann::json value = std::move(collect->collected);
      const std::size_t field = collect->field;
      frames_.pop_back();
      auto checked = top_record().shape->check_value(field, value);
      if (!checked) return fail(checked.error(), progress_.taken());
      keep(field, std::move(value));
      return true;
    }
    frames_.pop_back();  // a list
    return true;
  }

  // Whether a record's closing bracket leaves it complete.
  bool end_record(const RecordFrame& record) {
    const RecordShape& shape = *record.shape;
    if (record.array_form) {
      if (record.count < shape.field_count()) {
        return fail(invalid_length_message(record.count, struct_with_elements_text(shape)), progress_.taken());
      }
      if (record.count > shape.field_count()) {
        return fail(invalid_length_message(record.count, kFewerElements), progress_.taken());
      }
      return true;
    }
    for (std::size_t i = 0; i < shape.field_count(); ++i) {
      if (!record.seen[i]) return fail(missing_field_message(shape.field_name(i)), progress_.taken());
    }
    return true;
  }

  // The parser's message without its own "[json.exception...] parse error at line, column:"
  // lead, with an overlong token shortened.
  static std::string syntax_message(std::string_view what, const std::string& last_token) {
    constexpr std::string_view kLead = "parse error";
    std::string message(what);
    const std::size_t lead = message.find(kLead);
    if (lead != std::string::npos) {
      const std::size_t colon = message.find(": ", lead);
      if (colon != std::string::npos) message.erase(0, colon + 2);
    }
    constexpr std::size_t kShownToken = 40;
    if (last_token.size() > kShownToken) {
      const std::size_t at = message.find(last_token);
      if (at != std::string::npos) {
        std::size_t cut = last_token.size() - kShownToken;
        while (cut < last_token.size() && (static_cast<unsigned char>(last_token[cut]) & 0xC0) == 0x80) ++cut;
        message.replace(at, last_token.size(), "..." + last_token.substr(cut));
      }
    }
    return message;
  }

  std::string_view text_;
  const RecordShape& root_shape_;
  ReadProgress& progress_;
  std::vector<Frame> frames_;
  nlohmann::json root_;
  std::size_t depth_ = 0;
  std::size_t number_offset_ = 0;
  bool in_number_ = false;
  std::string error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

tl::expected<nlohmann::json, std::string> checked_record_value(std::string_view text, const RecordShape& shape) {
  // The parser would skip a byte-order mark; it is no JSON white space, so the text is invalid.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return tl::unexpected("expected value" + position_suffix(text, 1));
  }
  ReadProgress progress(text);
  RecordChecker checker(text, shape, progress);
  std::istream in(&progress);
  if (!nlohmann::json::sax_parse(in, &checker)) return tl::unexpected(checker.error());
  return checker.take_value();
}

ReadResult<std::uint64_t> read_u64_value(const nlohmann::json& value) { return u64_from_value(value, kFrameTypeName); }

ReadResult<std::uint64_t> read_index_value(const nlohmann::json& value) {
  return u64_from_value(value, kIndexTypeName);
}

ReadResult<std::uint32_t> read_u32_value(const nlohmann::json& value) {
  constexpr std::string_view kU32 = "u32";
  auto wide = u64_from_value(value, kU32);
  if (!wide) return tl::unexpected(std::move(wide.error()));
  if (*wide > std::numeric_limits<std::uint32_t>::max()) return tl::unexpected(invalid_value_message(value, kU32));
  return static_cast<std::uint32_t>(*wide);
}

}  // namespace veldrane
