#include "bridge.h"

#include <exception>
#include <memory>

#include "base/json_values.h"

namespace veldrane::bridge {

namespace {

using Json = nlohmann::json;

// Checks nesting depth without building a value; stops at the first line too deep. Also keeps
// the text of a call id written as a number that a JSON value cannot hold exactly (beyond 64
// bits, a fraction, an exponent), so the answer carries the id exactly as sent.
class DepthCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override { return value(&text); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    value();
    return enter();
  }
  bool key(string_t& name) override {
    next_is_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    value();
    return enter();
  }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  // Empty when the line is well formed and shallow enough.
  const std::string& error() const { return error_; }
  // The id's own text when it was a number with a fraction, an exponent or beyond 64 bits.
  const std::string& id_text() const { return id_text_; }

 private:
  // Any value at the top level of the call ends what an "id" key announced; a later "id" wins.
  bool value(const string_t* float_text = nullptr) {
    if (next_is_id_ && depth_ == 1) {
      id_text_ = float_text != nullptr ? *float_text : std::string();
      next_is_id_ = false;
    }
    return true;
  }

  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = "JSON nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string error_;
  bool next_is_id_ = false;
  std::string id_text_;
};

// JSON text of a value; invalid UTF-8 (possible in error texts that quote input) is replaced.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string malformed_call_text() { return "expected an object {\"id\": any, \"cmd\": text, \"args\": any}"; }

std::string bad_channel_text(const Json& reference) {
  return "invalid channel reference: " + describe_found(reference) + ", expected the string \"channel\"";
}

class LineChannel : public ProgressChannel {
 public:
  LineChannel(CommandHarness& bridge, std::string id_text) : bridge_(bridge), id_text_(std::move(id_text)) {}

  bool send(std::string json_record) noexcept override {
    try {
      return bridge_.write_line("{\"id\":" + id_text_ + ",\"progress\":" + json_record + "}");
    } catch (...) {
      return false;
    }
  }

 private:
  CommandHarness& bridge_;
  std::string id_text_;
};

}  // namespace

CommandHarness::CommandHarness(AppState& state, Runtime& runtime, Sink sink, const std::vector<CommandEntry>& table)
    : state_(state), runtime_(runtime), sink_(std::move(sink)), table_(table) {}

bool CommandHarness::write_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  return sink_(line);
}

void CommandHarness::answer(const std::string& id_text, const CommandAnswer& answer) {
  if (answer) {
    write_line("{\"id\":" + id_text + ",\"ok\":" + *answer + "}");
  } else {
    write_line("{\"id\":" + id_text + ",\"err\":" + json_text(answer.error()) + "}");
  }
}

void CommandHarness::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  DepthCheck check;
  Json::sax_parse(line, &check);
  Json parsed;
  std::string error = check.error();
  if (error.empty()) {
    try {
      parsed = Json::parse(line);
    } catch (const std::exception& parse_error) {
      error = parse_error.what();
    }
  }
  if (error.empty() && (!parsed.is_object() || !parsed.contains("id") || !parsed.contains("cmd"))) {
    error = malformed_call_text();
  }
  if (error.empty() && !parsed["cmd"].is_string()) error = malformed_call_text();
  if (!error.empty()) {
    answer("null", tl::unexpected(std::move(error)));
    return;
  }

  const std::string id_text = check.id_text().empty() ? json_text(parsed["id"]) : check.id_text();
  CommandCall call;
  call.name = parsed["cmd"].get<std::string>();
  if (parsed.contains("args")) call.args = std::move(parsed["args"]);
  call.resolve_channel = [this, id_text](const Json& reference)
      -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
    if (reference.is_string() && reference.get_ref<const std::string&>() == "channel") {
      return std::make_shared<LineChannel>(*this, id_text);
    }
    return tl::unexpected(bad_channel_text(reference));
  };
  call.respond = [this, id_text](CommandAnswer result) { answer(id_text, result); };
  const std::string name = call.name;
  if (!invoke_handler(state_, runtime_, std::move(call), table_)) {
    answer(id_text, tl::unexpected(command_not_found_text(name)));
  }
}

void CommandHarness::finish() { runtime_.wait_idle(); }

}  // namespace veldrane::bridge
