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

void when_shown(GType type, std::function<void(GtkWidget*)> act) {
  struct Wait {
    GType type;
    std::function<void(GtkWidget*)> act;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        GtkWidget* dialog = find_toplevel(wait->type);
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        wait->act(dialog);
        return G_SOURCE_REMOVE;
      },
      new Wait{type, std::move(act)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

std::string button_label(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  if (button == nullptr || !GTK_IS_BUTTON(button)) return "";
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label != nullptr ? label : "";
}

}  // namespace gtktest
