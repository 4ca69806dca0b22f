#include "shell/gtk/dialogs.h"

#include <optional>
#include <string>
#include <vector>

#include "shell/file_filter.h"

namespace veldrane::shell::gtk {

namespace {

using Respond = PlatformCommands::Respond;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// A flag that may be left out (or null): false then.
tl::expected<bool, std::string> optional_flag(const ArgReader& reader, const nlohmann::json& args,
                                              std::string_view key) {
  if (!args.is_object()) return false;
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return false;
  return reader.flag(key);
}

tl::expected<std::vector<Filter>, std::string> read_filters(const ArgReader& reader, const nlohmann::json& args) {
  std::vector<Filter> filters;
  if (!args.is_object() || !args.contains("filters") || args["filters"].is_null()) return filters;
  const auto& list = args["filters"];
  auto bad = [&](std::string_view what) { return tl::unexpected(reader.wrap("filters", what)); };
  if (!list.is_array()) return bad("expected a list of {name, extensions}");
  for (const auto& item : list) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array()) {
      return bad("expected a list of {name, extensions}");
    }
    Filter filter{item["name"].get<std::string>(), {}};
    for (const auto& extension : item["extensions"]) {
      if (!extension.is_string()) return bad("an extension must be a string");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

std::string path_json(gchar* path) {
  std::string json = path == nullptr ? "null" : nlohmann::json(std::string(path)).dump(-1, ' ', false,
                                                                                      nlohmann::json::error_handler_t::replace);
  g_free(path);
  return json;
}

// Keeps a native chooser and its answer together until the user responds.
struct ChooserCall {
  GtkFileChooserNative* chooser;
  bool multiple;
  Respond respond;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      nlohmann::json paths = nlohmann::json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = names; item != nullptr; item = item->next) {
        paths.push_back(std::string(static_cast<gchar*>(item->data)));
      }
      g_slist_free_full(names, g_free);
      answer = paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      answer = path_json(gtk_file_chooser_get_filename(chooser));
    }
  }
  call->respond(std::move(answer));
  g_object_unref(call->chooser);
  delete call;
}

void run_chooser(GtkFileChooserNative* chooser, bool multiple, Respond respond) {
  auto* call = new ChooserCall{chooser, multiple, std::move(respond)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void open_dialog(GtkWindow* parent, const nlohmann::json& args, Respond respond) {
  ArgReader reader("dialog|open", args);
  auto directory = optional_flag(reader, args, "directory");
  if (!directory) return respond(reject(directory.error()));
  auto multiple = optional_flag(reader, args, "multiple");
  if (!multiple) return respond(reject(multiple.error()));
  auto filters = read_filters(reader, args);
  if (!filters) return respond(reject(filters.error()));
  auto title = reader.optional_text("title");
  if (!title) return respond(reject(title.error()));
  auto default_path = reader.optional_text("defaultPath");
  if (!default_path) return respond(reject(default_path.error()));

  auto action = *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(*title ? (*title)->c_str() : nullptr, parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), *multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), *filters);
  if (*default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), (*default_path)->c_str());
  run_chooser(chooser, *multiple, std::move(respond));
}

void save_dialog(GtkWindow* parent, const nlohmann::json& args, Respond respond) {
  ArgReader reader("dialog|save", args);
  auto filters = read_filters(reader, args);
  if (!filters) return respond(reject(filters.error()));
  auto title = reader.optional_text("title");
  if (!title) return respond(reject(title.error()));
  auto default_path = reader.optional_text("defaultPath");
  if (!default_path) return respond(reject(default_path.error()));

  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(*title ? (*title)->c_str() : nullptr, parent,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  add_filters(file_chooser, *filters);
  if (*default_path) {
    // A bare file name is a suggestion in the current folder; a path also picks the folder.
    if (g_path_is_absolute((*default_path)->c_str())) {
      gtk_file_chooser_set_filename(file_chooser, (*default_path)->c_str());
    } else {
      gtk_file_chooser_set_current_name(file_chooser, (*default_path)->c_str());
    }
  }
  run_chooser(chooser, false, std::move(respond));
}

GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  if (kind == "info") return GTK_MESSAGE_INFO;
  return GTK_MESSAGE_OTHER;
}

struct MessageCall {
  bool question;
  Respond respond;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<MessageCall*>(data);
  if (call->respond) {
    call->respond(call->question ? std::string(response == GTK_RESPONSE_YES ? "true" : "false") : "null");
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  delete call;
}

// A modal message box over `parent` that answers when the user closes it.
void show_box(GtkWindow* parent, const char* text, const char* title, GtkMessageType type, bool question,
              Respond respond) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type,
                                             question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text);
  if (title != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), title);
  auto* call = new MessageCall{question, std::move(respond)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

void message_dialog(GtkWindow* parent, const char* command, bool question, const nlohmann::json& args,
                    Respond respond) {
  ArgReader reader(command, args);
  auto message = reader.text("message");
  if (!message) return respond(reject(message.error()));
  auto title = reader.optional_text("title");
  if (!title) return respond(reject(title.error()));
  auto kind = reader.optional_text("kind");
  if (!kind) return respond(reject(kind.error()));
  show_box(parent, message->c_str(), *title ? (*title)->c_str() : nullptr, message_type(*kind), question,
           std::move(respond));
}

}  // namespace

void add_dialog_commands(PlatformCommands& commands, GtkWindow* parent) {
  commands.add("dialog|open", [parent](const nlohmann::json& args, Respond respond) {
    open_dialog(parent, args, std::move(respond));
  });
  commands.add("dialog|save", [parent](const nlohmann::json& args, Respond respond) {
    save_dialog(parent, args, std::move(respond));
  });
  commands.add("dialog|ask", [parent](const nlohmann::json& args, Respond respond) {
    message_dialog(parent, "dialog|ask", true, args, std::move(respond));
  });
  commands.add("dialog|message", [parent](const nlohmann::json& args, Respond respond) {
    message_dialog(parent, "dialog|message", false, args, std::move(respond));
  });
}

void show_message_box(GtkWindow* parent, const char* text) {
  show_box(parent, text, nullptr, GTK_MESSAGE_OTHER, false, {});
}

}  // namespace veldrane::shell::gtk
