// The GTK 3 + WebKit2GTK backend of the shell: the one window, its web view on the
// application's own scheme, the page's scripts and messages, the dialogs and starting a process.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/gtk/dialogs.h"
#include "shell/shell.h"

namespace veldrane::shell {

namespace {

// A null URI counts as off the origin, so on_decide_policy ignores a navigation that has no URI.
bool has_origin_prefix(const char* uri) { return uri != nullptr && is_app_origin(uri); }

// A C argument vector over `arguments`, ended by a null pointer; valid while they are.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  // The terminator is counted in size(), which is why run passes size() - 1 as the argument count.
  argv.push_back(nullptr);
  return argv;
}

// Runs scripts in the page on the main thread, in the order they were given.
class MainThreadScripts {
 public:
  void attach(WebKitWebView* view) { view_ = view; }

  // Any thread.
  void post(std::string script) {
    // Only the post that finds the queue empty schedules an idle source, so one drain at a time
    // takes everything queued and the order is kept; once a drain has swapped the queue out, the
    // next post schedules a fresh one.
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      schedule = queue_.empty();
      queue_.push_back(std::move(script));
    }
    // g_idle_add is called outside the lock; the source holds `this`, so the object must still
    // exist when the main loop runs it.
    if (schedule) g_idle_add(&MainThreadScripts::drain, this);
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainThreadScripts*>(data);
    std::deque<std::string> scripts;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Swapping under the lock and evaluating outside it keeps posting threads from waiting on
      // the page.
      scripts.swap(self->queue_);
    }
    for (const auto& script : scripts) {
      // No callback is given, so results and script errors are dropped; view_ must already be
      // attached.
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    // Each idle source runs once; later scripts get a new one from post.
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_ = nullptr;  // set before the first script can be given
  std::mutex mutex_;
  std::deque<std::string> queue_;  // guarded by mutex_
};

// The whole lifecycle runs on the main thread except run_script: start registers the application,
// open_window builds the view and window and loads the start page, run enters the loop. Callbacks
// receive `this` without a destroy notify, so the shell must outlive the application, the context
// and the view.
class GtkShell final : public PlatformShell {
 public:
  // Only the references taken here are dropped; the view was sunk by the window it was added to.
  ~GtkShell() override {
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (app_ != nullptr) g_object_unref(app_);
  }

  tl::expected<void, std::string> start(std::string_view identifier) {
    // Without a display this fails; the message names DISPLAY, or nothing when it is unset.
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return tl::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    }
    // NON_UNIQUE: every launch is its own instance, so "activate" comes only from this process.
    app_ = gtk_application_new(std::string(identifier).c_str(), G_APPLICATION_NON_UNIQUE);
    // The test option stays out of --help; the command line was checked before the shell was built.
    g_application_add_main_option(G_APPLICATION(app_), "automation", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE,
                                  "Let a WebDriver session control the window", nullptr);
    // Before open_window there is no window and activation does nothing; afterwards it raises the
    // existing window.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->window_ != nullptr) gtk_window_present(GTK_WINDOW(self->window_));
                     }),
                     this);
    GError* error = nullptr;
    // Registering now lets a failure come back as an error before any window is built; the message
    // is copied before the error is freed.
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      std::string text = error->message;
      g_error_free(error);
      return tl::unexpected(text);
    }
    return {};
  }

  tl::expected<void, std::string> open_window(WindowRequest request) override {
    // Stored first, because both builders and every later callback read request_ and its context.
    request_ = std::move(request);
    // The view comes first since build_window adds view_ to the window; on failure web_context_
    // may be set and is released by the destructor.
    if (auto web = build_web_view(); !web) return web;
    if (auto window = build_window(); !window) return window;
    // A start page "index.html" gives kAppOrigin followed by "/index.html", which on_decide_policy
    // lets through.
    const std::string start = std::string(kAppOrigin) + "/" + std::string(request_.context->window.start_page);
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    return {};
  }

  // Any thread: the script runs later on the main thread, after those posted before it.
  void run_script(std::string script) override { scripts_.post(std::move(script)); }

  void choose_paths(const OpenRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Before open_window, window_ is null and the dialog has no parent window.
    gtk::choose_paths(GTK_WINDOW(window_), request, std::move(done));
  }

  void choose_save_path(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) override {
    gtk::choose_save_path(GTK_WINDOW(window_), request, std::move(done));
  }

  void show_message(const MessageRequest& request, std::function<void(bool yes)> done) override {
    gtk::show_message(GTK_WINDOW(window_), request, std::move(done));
  }

  tl::expected<void, std::string> spawn(const std::vector<std::string>& argv) override {
    // Copied because argv_of needs writable strings.
    std::vector<std::string> owned = argv;
    GError* error = nullptr;
    // Without G_SPAWN_SEARCH_PATH the program in argv[0] is not looked up in PATH; the child
    // inherits the working folder and environment and is reaped by GLib, its pid not kept.
    if (!g_spawn_async(nullptr, argv_of(owned).data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string text = error->message;
      g_error_free(error);
      return tl::unexpected(std::move(text));
    }
    return {};
  }

  // Makes g_application_run, and so run, return.
  void quit() override { g_application_quit(G_APPLICATION(app_)); }

  int run(const std::vector<std::string>& arguments) override {
    std::vector<std::string> owned = arguments;
    auto argv = argv_of(owned);
    // g_application_run parses the options, the hidden --automation among them, emits "activate"
    // and returns the exit status.
    return g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size()) - 1, argv.data());
  }

 private:
  tl::expected<void, std::string> build_web_view() {
    const auto& context = *request_.context;
    const std::string identifier(context.identifier);
    // Per-identifier storage under the XDG user folders: identifier "ident" gives "<user data
    // dir>/ident/webview" and the matching cache folder.
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);

    const std::string scheme(kAppScheme);
    // No destroy notify: `this` must outlive the context.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // As secure the pages count as a secure context; as CORS-enabled they may make cross-origin
    // requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // WebDriver control is enabled only when requested, never by default.
    if (request_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string& script = request_.bridge_script;
    const std::string pattern = std::string(kAppScheme) + "://*/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    // The bridge script runs before any page script, in the top frame only, and only on URLs of
    // the application's scheme.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The signal's detail must equal the handler name registered just after, or no message reaches
    // on_script_message.
    const std::string handler_signal = "script-message-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                     std::string(kMessageHandlerName).c_str())) {
      // web_context_ stays set; the destructor releases it.
      g_object_unref(content);
      return tl::unexpected(std::string("the web view's message handler could not be registered"));
    }

    // Built with g_object_new because the context, the content manager and the automation flag are
    // construct-time properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "is-controlled-by-automation", request_.automation, nullptr));
    // The view keeps its own reference to the content manager.
    g_object_unref(content);
    if (view_ == nullptr) return tl::unexpected(std::string("the web view could not be created"));
    scripts_.attach(view_);

    WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
    // window.open from script cannot open windows on its own; developer extras off leaves no
    // inspector.
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), this);
    // The zoom and context-menu handlers need no shell, hence no data.
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&GtkShell::on_zoom_changed), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), nullptr);
    // A page's window.close() closes the GTK window instead of only the view.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
                     }),
                     this);
    return {};
  }

  tl::expected<void, std::string> build_window() {
    const auto& window = request_.context->window;
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(window.title).c_str());
    // Only the first size; the user may resize down to the minimum set on the view.
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(window.width), static_cast<int>(window.height));
    // The web view's own minimum keeps the inner size from going below the configured minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(window.min_width),
                                static_cast<int>(window.min_height));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    const auto icon_png = request_.context->window_icon_png;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // close finishes decoding; a write or close failure leaves the window without an icon but the
    // build still succeeds.
    const bool loaded = gdk_pixbuf_loader_write(loader, icon_png.data(), icon_png.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    if (loaded) {
      // The window takes its own reference, so releasing the loader below does not drop the icon.
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
      std::fprintf(stderr, "The window icon could not be read: %s\n", error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
    g_object_unref(loader);
    return {};
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto& context = *self->request_.context;
    // The request path chooses the asset; any failure ends the request with G_IO_ERROR_FAILED
    // carrying serve_asset's message.
    auto served = serve_asset(context.assets, context.csp, webkit_uri_scheme_request_get_path(request));
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body moves to the heap and belongs to the GBytes, deleted when the stream and response
    // no longer hold it.
    auto* content = new std::string(std::move(served->content));
    GBytes* bytes = g_bytes_new_with_free_func(content->data(), content->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, content);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // Every served asset answers 200; the CSP header is added only when serve_asset gives one.
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    if (served->csp) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    // The request holds what it needs, so the local references are dropped after it finishes.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only string messages are passed on; anything else is dropped silently.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(self->view_);
    // The sender is given as the view's current URI, "" when it has none; only the top frame has
    // the bridge.
    self->request_.on_message(text, uri != nullptr ? uri : "");
    g_free(text);
  }

  // Navigation stays on the application's origin; nothing opens new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Every request for a new window is refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      // A navigation leaves the origin only if is_app_origin accepts its URI; other decision
      // types, such as responses, keep WebKit's default.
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
    if (self->request_.automation) return FALSE;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        // Shown as a native message box; the page goes on at once.
        gtk::show_message(GTK_WINDOW(self->window_), {webkit_script_dialog_get_message(dialog)}, {});
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Both would need "dialog|confirm", which is not granted: answered as cancelled.
        std::fprintf(stderr, "%s\n", acl_refusal_text("dialog|confirm").c_str());
        // A prompt gets no text set, only returned as handled.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        }
        return TRUE;
      // Other dialog types, such as before-unload, keep WebKit's handling.
      default:
        return FALSE;
    }
  }

  // The page's menu keeps only editing: navigation (Back, Forward, Stop, Reload) would load the
  // page anew under running commands, and links, images and the inspector have no place here.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // A copy, because removing items from the menu while walking its own list would break the
    // walk.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept = false;
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
      // Separators are left in place and do not make the menu count as kept.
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
    // With no editing item left, the menu is emptied and TRUE suppresses it entirely.
    if (!kept) webkit_context_menu_remove_all(menu);
    return kept ? FALSE : TRUE;
  }

  // The view offers no zoom: any change is undone at once.
  static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    // Setting 1.0 notifies again, but the level is then 1.0, so this does not loop.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto& context = *self->request_.context;
    // The session reports the product's name and package version.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(context.product_name).c_str());
    webkit_application_info_set_version(info, context.package.version.major, context.package.version.minor,
                                        context.package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session drives the shell's one existing view rather than creating another.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) {
                       return static_cast<GtkShell*>(owner)->view_;
                     }),
                     self);
  }

  // Its context is dereferenced in callbacks, so it must stay valid for the shell's lifetime.
  WindowRequest request_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MainThreadScripts scripts_;
};

}  // namespace

tl::expected<std::unique_ptr<PlatformShell>, std::string> start_platform_shell(std::string_view identifier) {
  auto shell = std::make_unique<GtkShell>();
  // On failure the shell is destroyed here, releasing app_ if it was created; open_window and run
  // are left to the caller.
  if (auto started = shell->start(identifier); !started) return tl::unexpected(std::move(started.error()));
  return std::unique_ptr<PlatformShell>(std::move(shell));
}

}  // namespace veldrane::shell
