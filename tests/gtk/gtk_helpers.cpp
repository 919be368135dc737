/*
 * Lets a test act on GTK windows from inside the running main loop, the way a user would.
 * find_toplevel scans the visible toplevels. repeat_until_done polls a step from a GLib timeout.
 * when_shown joins the two so that an action fires once, on the first window of a type.
 * button_label reads a dialog button's text, or gives "" without one.
 */
#include "tests/gtk/gtk_helpers.h"

#include <string>

namespace gtktest {

GtkWidget* find_toplevel(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

void repeat_until_done(std::function<bool()> step) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      new std::function<bool()>(std::move(step)), [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

void when_shown(GType type, std::function<void(GtkWidget*)> act) {
  repeat_until_done([type, act = std::move(act)] {
    GtkWidget* window = find_toplevel(type);
    if (window != nullptr) act(window);
    return window != nullptr;
  });
}

std::string button_label(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  if (button == nullptr || !GTK_IS_BUTTON(button)) return "";
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label != nullptr ? label : "";
}

}  // namespace gtktest
