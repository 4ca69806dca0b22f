#include "base/record_reader.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>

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

// Counts how many bytes the JSON parser has taken from the text, which gives the position of
// every event.
struct ReadProgress {
  const char* begin = nullptr;
  std::size_t taken = 0;
  bool reached_end = false;
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, ReadProgress* progress) : at_(at), progress_(progress) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    progress_->taken = static_cast<std::size_t>(at_ - progress_->begin);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    const bool equal = a.at_ == b.at_;
    if (equal) a.progress_->reached_end = true;
    return equal;
  }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return !(a == b); }

 private:
  const char* at_;
  ReadProgress* progress_;
};

struct Frame {
  enum class Kind { Record, List, Collect, Skip };
  Kind kind;
  const RecordShape* shape = nullptr;  // Record: the record; List: the element record
  nlohmann::json* node = nullptr;      // Record, List: where the kept value is built
  bool array_form = false;             // Record given as an array of its values
  std::size_t count = 0;               // Record (array form): values so far
  std::vector<bool> seen;              // Record (object form): named keys met
  std::size_t pending = 0;             // Record (object form): field of the value after the last key
  bool pending_known = false;          // false: that key is not named by the record
  std::size_t field = 0;               // Collect: the field that owns the collected value
  nlohmann::json collected;            // Collect: the value, nested containers kept empty
  std::string collect_key;             // Collect (object): key of the coming member
  std::size_t skip_depth = 0;          // Skip: open containers inside the skipped value
};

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
  bool binary(binary_t&) override { return fail("unexpected binary value", progress_.taken); }

  bool start_object(std::size_t) override { return start(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& key) override {
    Frame& top = frames_.back();
    if (top.kind == Frame::Kind::Collect) {
      top.collect_key = std::move(key);
      return true;
    }
    if (top.kind != Frame::Kind::Record) return true;
    const std::size_t field = find_field(*top.shape, key);
    top.pending = field;
    top.pending_known = field < top.shape->field_count();
    if (!top.pending_known) return true;
    if (top.seen[field]) return fail(duplicate_field_message(key), progress_.taken);
    top.seen[field] = true;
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
    number_offset_ = progress_.reached_end ? progress_.taken : progress_.taken - 1;
    in_number_ = true;
    const bool ok = scalar(std::move(value));
    in_number_ = false;
    return ok;
  }

  std::size_t offset() const { return in_number_ ? number_offset_ : progress_.taken; }

  Slot next_slot() {
    if (frames_.empty()) return {Slot::Kind::Root};
    Frame& top = frames_.back();
    switch (top.kind) {
      case Frame::Kind::Record:
        if (top.array_form) {
          const std::size_t index = top.count++;
          if (index < top.shape->field_count()) return {Slot::Kind::Field, index};
          return {Slot::Kind::Ignored};
        }
        if (top.pending_known) return {Slot::Kind::Field, top.pending};
        return {Slot::Kind::Ignored};
      case Frame::Kind::List:
        return {Slot::Kind::Element};
      case Frame::Kind::Collect:
        return {Slot::Kind::Member};
      case Frame::Kind::Skip:
        return {Slot::Kind::Ignored};
    }
    return {Slot::Kind::Ignored};
  }

  // Stores a checked value of the top record's field.
  void keep(std::size_t field, nlohmann::json value) {
    Frame& top = frames_.back();
    if (top.array_form) {
      top.node->push_back(std::move(value));
    } else {
      (*top.node)[std::string(top.shape->field_name(field))] = std::move(value);
    }
  }

  void collect_member(nlohmann::json value) {
    Frame& top = frames_.back();
    if (top.collected.is_object()) {
      if (top.collected.size() < kKeptMembers || top.collected.contains(top.collect_key)) {
        top.collected[top.collect_key] = std::move(value);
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
        return fail(invalid_type_message(value, struct_text(*frames_.back().shape)), offset());
      case Slot::Kind::Member:
        collect_member(std::move(value));
        return true;
      case Slot::Kind::Ignored:
        return true;
      case Slot::Kind::Field: {
        const RecordShape& shape = *frames_.back().shape;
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

  Frame record_frame(const RecordShape& shape, nlohmann::json* node, bool is_object) {
    Frame frame{Frame::Kind::Record};
    frame.shape = &shape;
    frame.node = node;
    frame.array_form = !is_object;
    if (is_object) frame.seen.assign(shape.field_count(), false);
    return frame;
  }

  bool start(bool is_object) {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", progress_.taken);
    const Slot slot = next_slot();
    nlohmann::json empty = is_object ? nlohmann::json::object() : nlohmann::json::array();
    switch (slot.kind) {
      case Slot::Kind::Root:
        root_ = std::move(empty);
        frames_.push_back(record_frame(root_shape_, &root_, is_object));
        return true;
      case Slot::Kind::Element: {
        Frame& list = frames_.back();
        list.node->push_back(std::move(empty));
        frames_.push_back(record_frame(*list.shape, &list.node->back(), is_object));
        return true;
      }
      case Slot::Kind::Member: {
        collect_member(std::move(empty));
        Frame skip{Frame::Kind::Skip};
        skip.skip_depth = 1;
        frames_.push_back(std::move(skip));
        return true;
      }
      case Slot::Kind::Ignored:
        if (!frames_.empty() && frames_.back().kind == Frame::Kind::Skip) {
          ++frames_.back().skip_depth;
        } else {
          Frame skip{Frame::Kind::Skip};
          skip.skip_depth = 1;
          frames_.push_back(std::move(skip));
        }
        return true;
      case Slot::Kind::Field: {
        Frame& record = frames_.back();
        const RecordShape& shape = *record.shape;
        if (shape.field_kind(slot.field) == FieldKind::RecordList) {
          if (is_object) return fail(invalid_type_message(empty, "a sequence"), progress_.taken);
          keep(slot.field, std::move(empty));
          nlohmann::json* list_node =
              record.array_form ? &record.node->back() : &(*record.node)[std::string(shape.field_name(slot.field))];
          Frame list{Frame::Kind::List};
          list.shape = shape.element_shape(slot.field);
          list.node = list_node;
          frames_.push_back(std::move(list));
          return true;
        }
        Frame collect{Frame::Kind::Collect};
        collect.field = slot.field;
        collect.collected = std::move(empty);
        frames_.push_back(std::move(collect));
        return true;
      }
    }
    return true;
  }

  bool end() {
    --depth_;
    Frame& top = frames_.back();
    switch (top.kind) {
      case Frame::Kind::Skip:
        if (--top.skip_depth == 0) frames_.pop_back();
        return true;
      case Frame::Kind::List:
        frames_.pop_back();
        return true;
      case Frame::Kind::Record: {
        const RecordShape& shape = *top.shape;
        if (top.array_form) {
          if (top.count < shape.field_count()) {
            return fail(invalid_length_message(top.count, struct_with_elements_text(shape)), progress_.taken);
          }
          if (top.count > shape.field_count()) {
            return fail(invalid_length_message(top.count, kFewerElements), progress_.taken);
          }
        } else {
          for (std::size_t i = 0; i < shape.field_count(); ++i) {
            if (!top.seen[i]) return fail(missing_field_message(shape.field_name(i)), progress_.taken);
          }
        }
        frames_.pop_back();
        return true;
      }
      case Frame::Kind::Collect: {
        nlohmann::json value = std::move(top.collected);
        const std::size_t field = top.field;
        frames_.pop_back();
        auto checked = frames_.back().shape->check_value(field, value);
        if (!checked) return fail(checked.error(), progress_.taken);
        keep(field, std::move(value));
        return true;
      }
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
  ReadProgress progress{text.data()};
  RecordChecker checker(text, shape, progress);
  const CountingIterator first(text.data(), &progress);
  const CountingIterator last(text.data() + text.size(), &progress);
  if (!nlohmann::json::sax_parse(first, last, &checker)) return tl::unexpected(checker.error());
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
