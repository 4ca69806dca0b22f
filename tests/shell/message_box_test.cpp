// The native message box in a real GTK session (CTest runs it under Xvfb): whatever its text, the
// box stays inside its screen's work area with its buttons on the screen, and shows its text whole.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/dialogs.h"

namespace veldrane::shell::gtk {
namespace {

// Runs the event loop until `done` holds or `seconds` have passed; whether it holds.
bool run_until(const std::function<bool()>& done, double seconds) {
  // A steady clock is used, so changes to the wall clock cannot shorten or stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The call does not block, so the loop polls: each turn handles any pending events, then
    // checks the condition and the deadline again.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Runs the event loop for `seconds`, so the box reaches its final size and place.
void settle(double seconds) {
  // The condition never holds, so the loop always runs for the whole time.
  run_until([] { return false; }, seconds);
}

// The last mapped message dialog among the top-level windows, or null when none is shown. An
// unmapped dialog, such as a box already answered, is not counted.
GtkWidget* shown_message_box() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  // Frees only the list; the windows in it are left alone.
  g_list_free(windows);
  return found;
}

// A depth-first search for a label whose text equals `text` exactly. It returns the first match,
// or null when there is none.
GtkLabel* label_with_text(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) return GTK_LABEL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkLabel* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    found = label_with_text(GTK_WIDGET(item->data), text);
  }
  g_list_free(children);
  return found;
}

// A widget's place on the screen.
GdkRectangle on_screen(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  // Takes the widget's corner in its top-level window, then adds that window's position on the
  // screen.
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  return {origin_x + x, origin_y + y, allocation.width, allocation.height};
}

std::string text_of(const GdkRectangle& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y);
}

void expect_inside(const GdkRectangle& inner, const GdkRectangle& outer, const std::string& what) {
  // A rectangle with no size fails as well, so a widget that was never laid out cannot count as
  // inside.
  EXPECT_TRUE(inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
              inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height)
      << what << " is " << text_of(inner) << ", the work area " << text_of(outer);
}

// The glyphs the label shows: one a character but line breaks, unless hyphens were added where
// words break.
int shown_glyphs(GtkLabel* label) {
  int glyphs = 0;
  // Pango gives a null run at each line end, which adds nothing. The do-while covers the first
  // run, where the iterator starts.
  PangoLayoutIter* runs = pango_layout_get_iter(gtk_label_get_layout(label));
  do {
    if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs)) glyphs += run->glyphs->num_glyphs;
  } while (pango_layout_iter_next_run(runs));
  pango_layout_iter_free(runs);
  return glyphs;
}

std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// One message to show, with the name that traces report.
struct Case {
  std::string name;
  MessageRequest request;
  bool fits_unscrolled;  // short enough to be shown without scrolling
};

class MessageBoxTest : public ::testing::Test {
 protected:
  // Fails the whole suite at once when GTK cannot open a display.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (Xvfb)"; }

  void SetUp() override {
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent_), 800, 600);
    gtk_widget_show(parent_);
    // Waits until the parent is on screen, so each box has a real, mapped window to be placed
    // over.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(parent_); }, 10));
  }

  // Each test gets a new parent window.
  void TearDown() override { gtk_widget_destroy(parent_); }

  GtkWidget* parent_ = nullptr;
};

TEST_F(MessageBoxTest, TheBoxFitsItsScreenWithItsButtonsAndWholeText) {
  // A session folder's path without a space, 5,000 characters long.
  const std::string path = "/media/engineer/" + repeated("LIVE_RECORDING_SESSION_", 217) + "/00000001.WAV";
  // Guards against a change to the pieces quietly making the path shorter than the cases need.
  ASSERT_GE(path.size(), 5000u);
  const std::string long_error = repeated("IO error: cannot read /media/engineer/SD1/00000042.WAV: Input/output error\n", 120);
  // The texts have no letter pairs a font may join into one glyph (such as "fi"), as the glyphs
  // shown are counted.
  const Case cases[] = {
      {"short", {"Export Complete"}, true},
      {"a one-line error", {"Validation error: No WAV data in /media/engineer/5C7D56C5/00000001.WAV"}, true},
      {"a long path", {"Validation error: No WAV data in " + path}, false},
      {"a long path in a question", {"Overwrite " + path + "?", "Overwrite", MessageKind::Warning, true}, false},
      {"a long multi-line error", {long_error}, false},
      {"a long multi-line error with a long path", {long_error + path}, false},
  };
  for (const Case& shown : cases) {
    SCOPED_TRACE(shown.name);
    std::optional<bool> answer;
    // The answer is kept so that, once the box closes, the test can check what the callback gave.
    show_message(GTK_WINDOW(parent_), shown.request, [&](bool yes) { answer = yes; });
    ASSERT_TRUE(run_until([] { return shown_message_box() != nullptr; }, 10)) << "no message box was shown";
    // The box is found as soon as it is mapped, but its size and place may still change; half a
    // second lets them settle before measuring.
    settle(0.5);
    GtkWidget* box = shown_message_box();

    // The work area is the monitor less the space taken by panels, so the box must fit where
    // windows can go.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(box), gtk_widget_get_window(box));
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    GdkRectangle frame;
    // The frame extents include the window manager's decorations, so the title bar must fit as
    // well.
    gdk_window_get_frame_extents(gtk_widget_get_window(box), &frame);
    expect_inside(frame, work_area, "the box");
    // A question has Yes and No buttons; any other box has one OK button.
    const std::vector<int> responses =
        shown.request.question ? std::vector<int>{GTK_RESPONSE_YES, GTK_RESPONSE_NO} : std::vector<int>{GTK_RESPONSE_OK};
    for (int response : responses) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
      ASSERT_NE(button, nullptr) << "no button for response " << response;
      EXPECT_TRUE(gtk_widget_get_mapped(button));
      expect_inside(on_screen(button), work_area, "the button for response " + std::to_string(response));
    }

    GtkLabel* text = label_with_text(box, shown.request.message);
    ASSERT_NE(text, nullptr) << "the box does not show the message as given";
    const std::string& message = shown.request.message;
    // Every character except a line break must give one glyph, so text that is cut, ellipsized or
    // replaced changes the count. The count is in UTF-8 characters, not bytes.
    EXPECT_EQ(shown_glyphs(text), g_utf8_strlen(message.data(), static_cast<gssize>(message.size())) -
                                      std::count(message.begin(), message.end(), '\n'))
        << "the text shows other characters than its own";
    GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(text), GTK_TYPE_SCROLLED_WINDOW);
    // The text scrolls only when it sits in a scrolled window whose vertical range is larger than
    // the part shown.
    const bool scrolls = scrolled != nullptr && [&] {
      GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
      return gtk_adjustment_get_upper(vertical) > gtk_adjustment_get_page_size(vertical);
    }();
    if (shown.fits_unscrolled) {
      EXPECT_FALSE(scrolls) << "a short message scrolls";
      GtkRequisition natural;
      gtk_widget_get_preferred_size(GTK_WIDGET(text), nullptr, &natural);
      // Being at least its natural height on screen means no line of a short text is hidden.
      EXPECT_GE(on_screen(GTK_WIDGET(text)).height, natural.height) << "a short message is cut";
    }

    // From the expected answer below: Yes on a question gives true, and OK on a plain box gives
    // false.
    gtk_dialog_response(GTK_DIALOG(box), shown.request.question ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    // Waiting until the box is gone keeps the next case from finding this box.
    ASSERT_TRUE(run_until([] { return shown_message_box() == nullptr; }, 10)) << "the box did not close";
    EXPECT_EQ(answer, std::optional<bool>(shown.request.question));
  }
}

}  // namespace
}  // namespace veldrane::shell::gtk
