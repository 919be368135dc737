/*
 * Shows GTK 3 open, save and message dialogs without blocking, then hands the user's answer to a
 * caller-supplied callback. Each public function builds its dialog, allocates a pending record
 * that holds the callback (and the native chooser, for file dialogs), connects a "response"
 * handler with that record as its data, and shows the dialog. The response handler turns the raw
 * response into an optional path list, an optional path or a yes/no flag. It then frees the record
 * and the dialog, and calls the callback last. Each record is therefore freed exactly once, by the
 * response that ends its dialog.
 */
#include "host/gtk/dialogs.h"

#include <utility>

namespace host::gtk {
namespace {

// An empty title becomes a null pointer, so the chooser is created with no title of its own.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// "png" and ".png" both name the same extension; "*" means any file.
std::string extension_pattern(const std::string& extension) {
  // Examples: "png" and ".png" both give "*.png", while "" and "*" give "*".
  if (extension == "*" || extension.empty()) return "*";
  return extension.front() == '.' ? "*" + extension : "*." + extension;
}

// Each FileFilter becomes one GTK filter, named by its name, with one glob pattern per extension.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A default path may name a folder to start in or a file to preselect.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // A path that is a directory only sets the starting folder, for both open and save.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // When opening, the file itself is preselected.
  if (!saving) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  // When saving, "/home/a/report.txt" gives folder "/home/a" and name "report.txt". The folder is
  // applied only if it exists, but the name is always filled in.
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  gtk_file_chooser_set_current_name(chooser, name);
  g_free(folder);
  g_free(name);
}

// GTK returns a newly allocated list of newly allocated strings. Each string is copied into the
// vector, then the list and its strings are freed together.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

// Owns a native chooser and its continuation until the user has answered.
template <class Done>
struct PendingChooser {
  // Holds the reference returned by gtk_file_chooser_native_new. finish_chooser drops that
  // reference.
  GtkFileChooserNative* dialog;
  Done done;
};

// The handler is connected before the dialog is shown, so no response can be missed. The pending
// record is the signal data and stays alive until the response arrives.
template <class Pending>
void run_chooser(Pending* pending, GCallback on_response) {
  g_signal_connect(pending->dialog, "response", on_response, pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
}

// The handler is disconnected before the dialog's reference is dropped, so no second response can
// reach the record that is deleted here.
template <class Pending>
void finish_chooser(Pending* pending) {
  g_signal_handlers_disconnect_by_data(pending->dialog, pending);
  g_object_unref(pending->dialog);
  delete pending;
}

using OpenPending = PendingChooser<std::function<void(std::optional<std::vector<std::string>>)>>;
using SavePending = PendingChooser<std::function<void(std::optional<std::string>)>>;

// Any response other than accept, such as cancel or closing the window, gives an empty optional.
void on_open_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<OpenPending*>(data);
  std::optional<std::vector<std::string>> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    answer = chosen_files(GTK_FILE_CHOOSER(pending->dialog));
    // An accepted dialog with no file chosen is reported the same way as a cancel.
    if (answer->empty()) answer.reset();
  }
  // The callback is moved out before finish_chooser deletes the record that owns it. It is called
  // last, so it may safely open another dialog.
  auto done = std::move(pending->done);
  finish_chooser(pending);
  done(std::move(answer));
}

void on_save_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<SavePending*>(data);
  std::optional<std::string> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // gtk_file_chooser_get_filename can return null, for example for a location with no local
    // path. In that case the answer stays empty.
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog));
    if (name != nullptr) answer = std::string(name);
    g_free(name);
  }
  auto done = std::move(pending->done);
  finish_chooser(pending);
  done(std::move(answer));
}

struct PendingMessage {
  std::function<void(bool)> done;
};

// OK and Yes count as agreement. Cancel, No and closing the dialog all give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingMessage*>(data);
  g_signal_handlers_disconnect_by_data(dialog, pending);
  const bool agreed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  // The callback is taken out first because the record is deleted, and the widget destroyed,
  // before the callback runs.
  auto done = std::move(pending->done);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  done(agreed);
}

// MessageKind::info, and any value not listed in the switch, map to GTK_MESSAGE_INFO.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// GTK's stock labels, used where the caller gives none; the mnemonic marks
// match GTK's own dialogs.
void add_buttons(GtkDialog* dialog, const MessageDialogOptions& options) {
  auto label = [](const std::string& given, const char* fallback) {
    return given.empty() ? std::string(fallback) : given;
  };
  // cancel_label also labels the "No" button and ok_label the "Yes" button. The negative button is
  // added first, and the affirmative one is the default response, so Enter agrees.
  switch (options.buttons) {
    case MessageButtons::ok:
      gtk_dialog_add_button(dialog, label(options.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
      break;
    case MessageButtons::ok_cancel:
      gtk_dialog_add_button(dialog, label(options.cancel_label, "_Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(dialog, label(options.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
      break;
    case MessageButtons::yes_no:
      gtk_dialog_add_button(dialog, label(options.cancel_label, "_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(dialog, label(options.ok_label, "_Yes").c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(dialog, GTK_RESPONSE_YES);
      break;
  }
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(or_null(options.title), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.directory) add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, false);
  run_chooser(new OpenPending{dialog, std::move(done)}, G_CALLBACK(on_open_response));
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      or_null(options.title), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK asks the user before an existing file is replaced, so an accepted path may already exist.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, true);
  run_chooser(new SavePending{dialog, std::move(done)}, G_CALLBACK(on_save_response));
}

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         std::function<void(bool)> done) {
  // "%s" keeps a '%' in the caller's text from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                             message_type(options.kind), GTK_BUTTONS_NONE, "%s",
                                             options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  add_buttons(GTK_DIALOG(dialog), options);
  // The PendingMessage is freed by on_message_response when the dialog answers.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new PendingMessage{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace host::gtk
