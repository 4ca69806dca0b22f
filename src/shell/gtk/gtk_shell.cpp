// The GTK 3 + WebKit2GTK backend of the shell: the one window, its web view on the
// application's own scheme, the bridge's message handler, and the dialog and process plugins.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/gtk/dialogs.h"
#include "shell/shell.h"
#include "shell/updater/install.h"
#include "shell/updater_commands.h"

namespace veldrane::shell {

namespace {

bool has_origin_prefix(const char* uri) { return uri != nullptr && is_app_origin(uri); }

// Hands the bridge's events to the page on the main thread, in the order they were posted.
class MainThreadSink final : public PageSink {
 public:
  void attach(WebKitWebView* view) { view_ = view; }

  // Any thread.
  void post(PageEvent event) override {
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      schedule = queue_.empty();
      queue_.push_back(std::move(event));
    }
    if (schedule) g_idle_add(&MainThreadSink::drain, this);
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainThreadSink*>(data);
    std::deque<PageEvent> events;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      events.swap(self->queue_);
    }
    for (const auto& event : events) {
      const std::string script = page_script(event);
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_ = nullptr;  // set before the first message can arrive
  std::mutex mutex_;
  std::deque<PageEvent> queue_;  // guarded by mutex_
};

class GtkShell final : public PlatformShell {
 public:
  explicit GtkShell(ShellSettings settings) : settings_(std::move(settings)) {}

  ~GtkShell() override {
    if (app_ != nullptr) g_object_unref(app_);
  }

  tl::expected<void, std::string> build() {
    const auto& context = *settings_.context;
    // Resolved now: once an update replaces the file, the system names the old one instead.
    auto executable = updater::running_executable_path();
    if (!executable) return tl::unexpected(std::string("the running executable could not be found"));
    executable_ = std::move(*executable);
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return tl::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    }
    app_ = gtk_application_new(std::string(context.identifier).c_str(), G_APPLICATION_NON_UNIQUE);
    // The test option stays out of --help; the command line was checked before the shell was built.
    g_application_add_main_option(G_APPLICATION(app_), "automation", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE,
                                  "Let a WebDriver session control the window", nullptr);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->window_ != nullptr) gtk_window_present(GTK_WINDOW(self->window_));
                     }),
                     this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      std::string text = error->message;
      g_error_free(error);
      return tl::unexpected(text);
    }

    if (auto updater = read_updater_settings(); !updater) return updater;
    if (auto web = build_web_view(); !web) return web;
    if (auto window = build_window(); !window) return window;
    if (auto plugins = build_plugins(); !plugins) return plugins;

    bridge_ = std::make_unique<Bridge>(context.grants, std::move(platform_commands_), settings_.program, sink_);
    const std::string start = std::string(kAppOrigin) + "/" + std::string(context.window.start_page);
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    return {};
  }

  int run() override {
    std::vector<char*> argv;
    for (auto& argument : settings_.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size()) - 1, argv.data());
    return exit_code_ >= 0 ? exit_code_ : status;
  }

 private:
  tl::expected<void, std::string> build_web_view() {
    const auto& context = *settings_.context;
    const std::string identifier(context.identifier);
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (settings_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(updater_settings_ && !updater_settings_->endpoints.empty());
    const std::string pattern = std::string(kAppScheme) + "://*/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler_signal = "script-message-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                     std::string(kMessageHandlerName).c_str())) {
      g_object_unref(content);
      return tl::unexpected(std::string("the web view's message handler could not be registered"));
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "is-controlled-by-automation", settings_.automation, nullptr));
    g_object_unref(content);
    if (view_ == nullptr) return tl::unexpected(std::string("the web view could not be created"));
    sink_.attach(view_);

    WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&GtkShell::on_zoom_changed), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
                     }),
                     this);
    return {};
  }

  tl::expected<void, std::string> build_window() {
    const auto& window = settings_.context->window;
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(window.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(window.width), static_cast<int>(window.height));
    // The web view's own minimum keeps the inner size from going below the configured minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(window.min_width),
                                static_cast<int>(window.min_height));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    const auto icon_png = settings_.context->window_icon_png;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool loaded = gdk_pixbuf_loader_write(loader, icon_png.data(), icon_png.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    if (loaded) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
      std::fprintf(stderr, "The window icon could not be read: %s\n", error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
    g_object_unref(loader);
    return {};
  }

  // Read before the page is set up: its bridge says whether there is an endpoint to ask.
  tl::expected<void, std::string> read_updater_settings() {
    if (std::find(settings_.plugins.begin(), settings_.plugins.end(), Plugin::Updater) == settings_.plugins.end()) {
      return {};
    }
    auto settings = updater::read_updater_settings(settings_.context->updater_settings, settings_.automation);
    if (!settings) return tl::unexpected(settings.error().message);
    updater_settings_ = std::move(*settings);
    return {};
  }

  tl::expected<void, std::string> build_plugins() {
    add_app_commands(platform_commands_, *settings_.context);
    for (auto plugin : settings_.plugins) {
      switch (plugin) {
        case Plugin::Dialogs:
          gtk::add_dialog_commands(platform_commands_, GTK_WINDOW(window_));
          break;
        case Plugin::Updater: {
          updater_ = std::make_unique<UpdaterService>(updater::UpdaterConfig{
              std::move(*updater_settings_), std::string(settings_.context->version_text),
              std::string(updater::current_platform()), executable_, updater::FetchLimits{}});
          updater_->add_commands(platform_commands_);
          break;
        }
        case Plugin::Process:
          add_process_commands();
          break;
      }
    }
    return {};
  }

  void add_process_commands() {
    platform_commands_.add("process|exit", [this](const nlohmann::json& args, PlatformCommands::Respond respond) {
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
        code = args["code"].get<int>();
      }
      respond(std::string("null"));
      quit(code);
    });
    // Starts the file at the install path, which an update may have replaced since start-up.
    platform_commands_.add("process|restart", [this](const nlohmann::json&, PlatformCommands::Respond respond) {
      std::vector<char*> argv;
      std::string self = executable_.native();
      argv.push_back(self.data());
      for (std::size_t i = 1; i < settings_.arguments.size(); ++i) argv.push_back(settings_.arguments[i].data());
      argv.push_back(nullptr);
      GError* error = nullptr;
      if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::string text = error->message;
        g_error_free(error);
        respond(reject(std::move(text)));
        return;
      }
      respond(std::string("null"));
      quit(0);
    });
  }

  void quit(int code) {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto& context = *self->settings_.context;
    auto served = serve_asset(context.assets, context.csp, webkit_uri_scheme_request_get_path(request));
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* content = new std::string(std::move(served->content));
    GBytes* bytes = g_bytes_new_with_free_func(content->data(), content->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, content);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    if (served->csp) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const Caller caller{self->settings_.context->window.label, has_origin_prefix(webkit_web_view_get_uri(self->view_))};
    self->bridge_->handle_message(text, caller);
    g_free(text);
  }

  // Navigation stays on the application's origin; nothing opens new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (!has_origin_prefix(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Under automation WebKit's own boxes stay, so the WebDriver session can answer them.
    if (self->settings_.automation) return FALSE;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        // Shown as a native message box; the page goes on at once.
        gtk::show_message_box(GTK_WINDOW(self->window_), webkit_script_dialog_get_message(dialog));
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Both would need "dialog|confirm", which is not granted: answered as cancelled.
        std::fprintf(stderr, "%s\n", acl_refusal_text("dialog|confirm").c_str());
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        }
        return TRUE;
      default:
        return FALSE;
    }
  }

  // The page's menu keeps only editing: navigation (Back, Forward, Stop, Reload) would load the
  // page anew under running commands, and links, images and the inspector have no place here.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept = false;
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
          kept = true;
          break;
        default:
          webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    if (!kept) webkit_context_menu_remove_all(menu);
    return kept ? FALSE : TRUE;
  }

  // The view offers no zoom: any change is undone at once.
  static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto& context = *self->settings_.context;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(context.product_name).c_str());
    webkit_application_info_set_version(info, context.package.version.major, context.package.version.minor,
                                        context.package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) {
                       return static_cast<GtkShell*>(owner)->view_;
                     }),
                     self);
  }

  ShellSettings settings_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MainThreadSink sink_;
  PlatformCommands platform_commands_;
  std::filesystem::path executable_;
  std::unique_ptr<Bridge> bridge_;
  std::optional<updater::UpdaterSettings> updater_settings_;  // with the updater plugin only
  std::unique_ptr<UpdaterService> updater_;  // after the bridge: its worker answers through it
  int exit_code_ = -1;
};

}  // namespace

tl::expected<std::unique_ptr<PlatformShell>, std::string> build_platform_shell(ShellSettings settings) {
  auto shell = std::make_unique<GtkShell>(std::move(settings));
  if (auto built = shell->build(); !built) return tl::unexpected(std::move(built.error()));
  return std::unique_ptr<PlatformShell>(std::move(shell));
}

}  // namespace veldrane::shell
