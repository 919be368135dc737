// Finding the dialogs the backend shows, from inside the test's own GTK
// loop, the way a user would reach them.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace gtktest {

// A visible toplevel of the given type (GTK_TYPE_MESSAGE_DIALOG, ...), or
// nothing.
GtkWidget* find_toplevel(GType type);

// Calls `step` on the window thread every 20 ms until it returns true.
void repeat_until_done(std::function<bool()> step);

// Calls `act` on the window thread once a visible toplevel of `type` shows.
void when_shown(GType type, std::function<void(GtkWidget*)> act);

// The label of the dialog's button for `response`, or "" without one.
std::string button_label(GtkDialog* dialog, int response);

}  // namespace gtktest
