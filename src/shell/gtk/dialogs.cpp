#include "shell/gtk/dialogs.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "shell/file_filter.h"

namespace veldrane::shell::gtk {

namespace {

// Hands `call` to `dialog`, which releases it when the dialog itself goes: a dialog closed
// without an answer (its window destroyed first) leaves nothing behind.
template <class Call>
Call* owned_by(gpointer dialog, std::unique_ptr<Call> call) {
  Call* kept = call.get();
  g_object_set_data_full(G_OBJECT(dialog), "veldrane-call", call.release(),
                         [](gpointer owned) { delete static_cast<Call*>(owned); });
  return kept;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

const char* text_or_null(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

struct ChooserCall {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      paths->emplace_back(static_cast<gchar*>(item->data));
    }
    g_slist_free_full(names, g_free);
  }
  call->done(std::move(paths));
  g_object_unref(dialog);  // the last reference: the call goes with it once this signal is over
}

void run_chooser(GtkFileChooserNative* chooser, std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto* call = owned_by(chooser, std::make_unique<ChooserCall>(ChooserCall{std::move(done)}));
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      return GTK_MESSAGE_INFO;
    case MessageKind::Plain:
      break;
  }
  return GTK_MESSAGE_OTHER;
}

struct MessageCall {
  std::function<void(bool yes)> done;
};

// The work area of the monitor that shows `parent`, else of the primary or the first monitor.
std::optional<GdkRectangle> work_area(GtkWindow* parent) {
  GdkDisplay* display = parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkWindow* window = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The number of characters of the longest line of `text`.
int longest_line(std::string_view text) {
  glong longest = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, g_utf8_strlen(text.data() + start, static_cast<gssize>(end - start)));
    start = end + 1;
  }
  return static_cast<int>(std::min<glong>(longest, G_MAXINT));
}

// The box's text wraps inside a word too, where it must: a path or an error without spaces would
// otherwise make one line as wide as the text (up to the 32,767 px a window may be) and put the
// buttons off the screen. A text taller than two thirds of the screen scrolls, so the box with its
// title and buttons stays on the screen; a shorter one shows as before.
void fit_text_to_screen(GtkMessageDialog* dialog, GtkWindow* parent, std::string_view message) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* text = children != nullptr && GTK_IS_LABEL(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (text == nullptr) return;
  auto* label = GTK_LABEL(text);
  gtk_label_set_line_wrap(label, TRUE);
  gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  // Without a hyphen where a word breaks: a path must read as it is.
  PangoAttrList* attributes = gtk_label_get_attributes(label) != nullptr
                                  ? pango_attr_list_copy(gtk_label_get_attributes(label))
                                  : pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
  // The label finds its narrowest width by laying its text out at width 0, one character a line
  // once words may break: seconds for a long path. A text that wraps is given a narrowest width of
  // half its widest instead, which changes nothing of how it shows.
  const int widest = gtk_label_get_max_width_chars(label);
  if (widest >= 0 && longest_line(message) > widest) gtk_label_set_width_chars(label, widest / 2);

  const auto screen = work_area(parent);
  if (!screen) return;
  const int tallest = screen->height * 2 / 3;
  int width = 0;
  int height = 0;
  gtk_widget_get_preferred_width(text, nullptr, &width);
  gtk_widget_get_preferred_height_for_width(text, width, nullptr, &height);
  if (height <= tallest) return;
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  auto* scrolling = GTK_SCROLLED_WINDOW(scrolled);
  gtk_scrolled_window_set_policy(scrolling, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(scrolling, TRUE);
  gtk_scrolled_window_set_min_content_height(scrolling, tallest);
  g_object_ref(text);
  gtk_container_remove(GTK_CONTAINER(area), text);
  gtk_container_add(GTK_CONTAINER(scrolled), text);
  g_object_unref(text);
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scrolled, 0);
  gtk_widget_show(scrolled);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<MessageCall*>(data);
  if (call->done) call->done(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void choose_paths(GtkWindow* parent, const OpenRequest& request,
                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const ChooserOptions& options = request.options;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(text_or_null(options.title), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
  if (options.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
  run_chooser(chooser, std::move(done));
}

void choose_save_path(GtkWindow* parent, const SaveRequest& request, std::function<void(std::optional<std::string>)> done) {
  const ChooserOptions& options = request.options;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(text_or_null(options.title), parent,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  add_filters(file_chooser, options.filters);
  if (options.default_path) {
    if (g_path_is_absolute(options.default_path->c_str())) {
      gtk_file_chooser_set_filename(file_chooser, options.default_path->c_str());
    } else {
      gtk_file_chooser_set_current_name(file_chooser, options.default_path->c_str());
    }
  }
  run_chooser(chooser, [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
    done(paths && !paths->empty() ? std::optional<std::string>(paths->front()) : std::nullopt);
  });
}

void show_message(GtkWindow* parent, const MessageRequest& request, std::function<void(bool yes)> done) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, message_type(request.kind),
                                             request.question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                             request.message.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  fit_text_to_screen(GTK_MESSAGE_DIALOG(dialog), parent, request.message);
  auto* call = owned_by(dialog, std::make_unique<MessageCall>(MessageCall{std::move(done)}));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

}  // namespace veldrane::shell::gtk
