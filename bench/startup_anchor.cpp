// The anchor of the start-up benchmark: the least a GTK + WebKit shell does to show a page. An
// application, a window of the application's size, a web view that a WebDriver session may
// control and a small inline page whose header shows a version, so bench/startup.mjs measures it
// exactly as it measures the application, in alternating runs.
//   startup_anchor --automation
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_config.h"

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>start-up anchor</title></head>
<body><div class="header"><span class="version">anchor</span></div></body></html>)";

struct Anchor {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer data) { return static_cast<Anchor*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "startup-anchor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), data);
}

// A WebDriver session ends by closing its window; the application then ends, as the real one does.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(GTK_WINDOW(static_cast<Anchor*>(data)->window)); }

void on_activate(GtkApplication* app, gpointer data) {
  auto* anchor = static_cast<Anchor*>(data);
  if (anchor->window != nullptr) return;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), anchor);
  anchor->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(context);
  g_signal_connect(anchor->view, "close", G_CALLBACK(on_view_close), anchor);

  const auto& size = veldrane::config::kMainWindow;
  anchor->window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(anchor->window), static_cast<int>(size.width), static_cast<int>(size.height));
  gtk_container_add(GTK_CONTAINER(anchor->window), GTK_WIDGET(anchor->view));
  webkit_web_view_load_html(anchor->view, kPage, nullptr);
  gtk_widget_show_all(anchor->window);
}

}  // namespace

int main(int argc, char** argv) {
  Anchor anchor;
  GtkApplication* app = gtk_application_new("org.veldrane.StartupAnchor", G_APPLICATION_NON_UNIQUE);
  // Accepted as the application accepts it; the anchor always allows automation.
  g_application_add_main_option(G_APPLICATION(app), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Let a WebDriver session control the window", nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &anchor);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
