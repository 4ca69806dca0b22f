/*
 * Registers the four dialog commands. Each handler decodes the page's arguments into a request
 * with ArgReader and answers at once with a rejection when decoding fails. Otherwise it hands the
 * request to DialogHost, whose callback later turns the user's choice into the JSON answer.
 * Decoding steps return tl::expected and stop at the first error, passing its text on unchanged.
 */
#include "shell/dialogs.h"

#include "base/json_text.h"

namespace veldrane::shell {

namespace {

using Respond = PlatformCommands::Respond;
template <class T>
using Decoded = tl::expected<T, std::string>;

// A flag that may be left out (or null): false then.
Decoded<bool> optional_flag(const ArgReader& reader, const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object, or an absent or null key, mean false; only a present value
  // is handed to the reader for checking.
  if (!args.is_object()) return false;
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return false;
  return reader.flag(key);
}

Decoded<std::vector<FileFilter>> read_filters(const ArgReader& reader, const nlohmann::json& args) {
  std::vector<FileFilter> filters;
  // Missing or null filters give an empty list. Otherwise they must be an array of objects, each
  // with a string name and an array of string extensions, e.g. [{"name": "Audio", "extensions":
  // ["wav"]}].
  if (!args.is_object() || !args.contains("filters") || args["filters"].is_null()) return filters;
  const auto& list = args["filters"];
  auto bad = [&](std::string_view what) { return tl::unexpected(reader.wrap("filters", what)); };
  if (!list.is_array()) return bad("expected a list of {name, extensions}");
  for (const auto& item : list) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array()) {
      return bad("expected a list of {name, extensions}");
    }
    FileFilter filter{item["name"].get<std::string>(), {}};
    for (const auto& extension : item["extensions"]) {
      if (!extension.is_string()) return bad("an extension must be a string");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Decoded<ChooserOptions> chooser_options(const ArgReader& reader, const nlohmann::json& args) {
  // Filters are checked first, so when several arguments are bad the filters error is the one
  // reported.
  auto filters = read_filters(reader, args);
  if (!filters) return tl::unexpected(filters.error());
  auto title = reader.optional_text("title");
  if (!title) return tl::unexpected(title.error());
  auto default_path = reader.optional_text("defaultPath");
  if (!default_path) return tl::unexpected(default_path.error());
  return ChooserOptions{std::move(*filters), std::move(*title), std::move(*default_path)};
}

Decoded<OpenRequest> open_request(const nlohmann::json& args) {
  ArgReader reader("dialog|open", args);
  auto directory = optional_flag(reader, args, "directory");
  if (!directory) return tl::unexpected(directory.error());
  auto multiple = optional_flag(reader, args, "multiple");
  if (!multiple) return tl::unexpected(multiple.error());
  auto options = chooser_options(reader, args);
  if (!options) return tl::unexpected(options.error());
  return OpenRequest{*directory, *multiple, std::move(*options)};
}

Decoded<SaveRequest> save_request(const nlohmann::json& args) {
  auto options = chooser_options(ArgReader("dialog|save", args), args);
  if (!options) return tl::unexpected(options.error());
  return SaveRequest{std::move(*options)};
}

// An unknown or missing kind falls back to Plain rather than failing the call.
MessageKind message_kind(const std::optional<std::string>& kind) {
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  if (kind == "info") return MessageKind::Info;
  return MessageKind::Plain;
}

Decoded<MessageRequest> message_request(const char* command, bool question, const nlohmann::json& args) {
  ArgReader reader(command, args);
  auto message = reader.text("message");
  if (!message) return tl::unexpected(message.error());
  auto title = reader.optional_text("title");
  if (!title) return tl::unexpected(title.error());
  auto kind = reader.optional_text("kind");
  if (!kind) return tl::unexpected(kind.error());
  return MessageRequest{std::move(*message), std::move(*title), message_kind(*kind), question};
}

// A path as the page receives it: a JSON string, or null.
std::string path_json(const std::optional<std::string>& path) {
  // A present path is JSON-escaped; an absent one becomes the literal null.
  return path ? json_text(nlohmann::json(*path)) : "null";
}

}  // namespace

void add_dialog_commands(PlatformCommands& commands, DialogHost& host) {
  commands.add("dialog|open", [&host](const nlohmann::json& args, Respond respond) {
    auto request = open_request(args);
    if (!request) return respond(reject(request.error()));
    const bool multiple = request->multiple;
    // multiple is copied into the callback, which may run after this handler has returned.
    host.choose_paths(*request, [multiple, respond = std::move(respond)](std::optional<std::vector<std::string>> paths) {
      // A cancelled dialog answers null. With multiple the whole list goes as a JSON array;
      // otherwise only the first path goes, or null when the list is empty.
      if (!paths) return respond(std::string("null"));
      if (multiple) return respond(json_text(nlohmann::json(*paths)));
      respond(path_json(paths->empty() ? std::nullopt : std::optional<std::string>(paths->front())));
    });
  });
  commands.add("dialog|save", [&host](const nlohmann::json& args, Respond respond) {
    auto request = save_request(args);
    if (!request) return respond(reject(request.error()));
    host.choose_save_path(*request, [respond = std::move(respond)](std::optional<std::string> path) {
      respond(path_json(path));
    });
  });
  // One loop registers both message commands: "dialog|ask" answers true or false from the user's
  // choice, while "dialog|message" always answers null.
  for (const bool question : {true, false}) {
    const char* command = question ? "dialog|ask" : "dialog|message";
    // command points at a string literal, so the captured pointer stays valid for the handler's
    // whole life.
    commands.add(command, [&host, command, question](const nlohmann::json& args, Respond respond) {
      auto request = message_request(command, question, args);
      if (!request) return respond(reject(request.error()));
      host.show_message(*request, [question, respond = std::move(respond)](bool yes) {
        respond(question ? std::string(yes ? "true" : "false") : std::string("null"));
      });
    });
  }
}

}  // namespace veldrane::shell
