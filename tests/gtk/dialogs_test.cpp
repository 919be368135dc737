// The native dialogs: shown without blocking the caller, built from the
// options, answered on the window thread with what the user chose.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/gtk/gtk_helpers.h"
#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

// The dialogs need only an existing window, not any page behaviour.
constexpr const char* kBlankPage = "<!doctype html><html><body></body></html>";

// Runs `scenario` on the window thread once the window "main" exists, with
// the backend and the window; the scenario ends the run by destroying it.
void run_with_window(const std::function<void(host::Backend&, GtkWindow*)>& scenario) {
  ensure_display();
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", kBlankPage, "text/html");
  // Posted before run_window starts, so it runs from that run's loop; if no toplevel carries the
  // installer's title, main stays null, and with several matches the last one wins.
  backend->post_to_window_thread([&] {
    GtkWindow* main = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Corlix Mail Setup") == 0) main = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    scenario(*backend, main);
  });
  // Only the scenario's destroy_window ends the run early, so timed_out means some dialog callback
  // never fired.
  const RunResult run = run_window(*backend, host, installer_window_settings(), {}, std::chrono::seconds(30));
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out) << "a dialog was never answered";
}

// gtk_type and labels are what the dialog must show; user_response is fed to gtk_dialog_response,
// and answer is the bool the callback must then get. The labels "_OK", "_Yes" and "_No" carry
// GTK's mnemonic underscore.
struct MessageCase {
  host::MessageButtons buttons;
  std::string ok_label, cancel_label;
  host::MessageKind kind;
  GtkMessageType gtk_type;
  int user_response;  // what the user does
  bool answer;
  std::vector<std::pair<int, std::string>> labels;  // button labels by response
};

TEST(DialogTest, MessageBoxesShowTheirTextsAndButtonsAndAnswer) {
  // Four cases: plain OK, custom OK/Cancel labels answered with Cancel, Yes/No answered with Yes,
  // and Yes/No closed by a delete event, which must give false.
  const std::vector<MessageCase> cases = {
      {host::MessageButtons::ok, "", "", host::MessageKind::info, GTK_MESSAGE_INFO, GTK_RESPONSE_OK, true,
       {{GTK_RESPONSE_OK, "_OK"}}},
      {host::MessageButtons::ok_cancel, "Install", "Not now", host::MessageKind::warning, GTK_MESSAGE_WARNING,
       GTK_RESPONSE_CANCEL, false, {{GTK_RESPONSE_OK, "Install"}, {GTK_RESPONSE_CANCEL, "Not now"}}},
      {host::MessageButtons::yes_no, "", "", host::MessageKind::error, GTK_MESSAGE_ERROR, GTK_RESPONSE_YES, true,
       {{GTK_RESPONSE_YES, "_Yes"}, {GTK_RESPONSE_NO, "_No"}}},
      // Closing the box from its title bar is no agreement.
      {host::MessageButtons::yes_no, "", "", host::MessageKind::info, GTK_MESSAGE_INFO, GTK_RESPONSE_DELETE_EVENT,
       false, {{GTK_RESPONSE_YES, "_Yes"}, {GTK_RESPONSE_NO, "_No"}}},
  };
  // Filled partly by the when_shown inspection and partly by the answer callback of the same case.
  struct Seen {
    std::string title, text;
    int type = -1;
    bool transient_for_main = false, modal = false;
    std::vector<std::pair<int, std::string>> labels;
    std::optional<bool> answer;
    bool answered_during_show = false, answered_on_window_thread = false;
  };
  std::vector<Seen> seen(cases.size());
  // The test body runs run_window, so answered_on_window_thread compares the callback's thread
  // with this one.
  const auto window_thread = std::this_thread::get_id();

  // Declared before assignment so the lambda can call itself: each answer shows the next case, and
  // once i reaches the case count the window is destroyed, which ends the run.
  std::function<void(host::Backend&, GtkWindow*, std::size_t)> show_case;
  show_case = [&](host::Backend& backend, GtkWindow* main, std::size_t i) {
    if (i == cases.size()) {
      backend.destroy_window("main");
      return;
    }
    const MessageCase& c = cases[i];
    host::MessageDialogOptions options;
    options.title = "Case " + std::to_string(i);
    options.message = "100% of \"Corlix Mail\" is ready";
    options.kind = c.kind;
    options.buttons = c.buttons;
    options.ok_label = c.ok_label;
    options.cancel_label = c.cancel_label;
    // True only while show_message_dialog is executing; an answer delivered synchronously inside
    // that call would record answered_during_show as true, which the checks reject.
    bool showing = true;
    backend.show_message_dialog("main", options, [&, i, main](bool agreed) {
      seen[i].answer = agreed;
      seen[i].answered_during_show = showing;
      seen[i].answered_on_window_thread = std::this_thread::get_id() == window_thread;
      show_case(backend, main, i + 1);
    });
    showing = false;
    // Registered after the show call; the handler inspects the message dialog it receives and then
    // answers it with the case's response, which triggers the answer callback above.
    when_shown(GTK_TYPE_MESSAGE_DIALOG, [&, i, main](GtkWidget* widget) {
      GtkDialog* dialog = GTK_DIALOG(widget);
      gchar* text = nullptr;
      GtkMessageType type;
      // g_object_get hands back a copy of the string property, so it is freed once copied into
      // seen.
      g_object_get(widget, "text", &text, "message-type", &type, nullptr);
      seen[i].title = gtk_window_get_title(GTK_WINDOW(widget));
      seen[i].text = text;
      g_free(text);
      seen[i].type = type;
      seen[i].transient_for_main = gtk_window_get_transient_for(GTK_WINDOW(widget)) == main;
      seen[i].modal = gtk_window_get_modal(GTK_WINDOW(widget));
      // Labels are fetched in the case's own order, so the comparison checks each label together
      // with its response id.
      for (const auto& [response, label] : cases[i].labels) seen[i].labels.emplace_back(response, button_label(dialog, response));
      gtk_dialog_response(dialog, cases[i].user_response);
    });
  };
  run_with_window([&](host::Backend& backend, GtkWindow* main) { show_case(backend, main, 0); });

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(seen[i].title, "Case " + std::to_string(i));
    EXPECT_EQ(seen[i].text, "100% of \"Corlix Mail\" is ready");
    EXPECT_EQ(seen[i].type, cases[i].gtk_type);
    EXPECT_TRUE(seen[i].transient_for_main);
    EXPECT_TRUE(seen[i].modal);
    EXPECT_EQ(seen[i].labels, cases[i].labels);
    // Compared as optional, so a case that was never answered (nullopt) fails here rather than
    // matching false.
    EXPECT_EQ(seen[i].answer, std::optional<bool>(cases[i].answer));
    EXPECT_FALSE(seen[i].answered_during_show);
    EXPECT_TRUE(seen[i].answered_on_window_thread);
  }
}

// Fills in only the display name, so the filter is tested on name patterns alone.
bool filter_accepts(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

// Three dialogs in a chain: the folder picker's answer opens the file picker, whose answer opens
// the save dialog, whose answer destroys the window. Each when_shown is set up right after its own
// show call and answers Accept, Cancel and Accept respectively.
TEST(DialogTest, PickersFollowTheirOptionsAndReturnTheChoice) {
  const std::string folder = make_temp_folder("pick");
  struct Seen {
    int folder_action = -1, files_action = -1, save_action = -1;
    // Defaults are the opposite of what is expected, so a dialog that was never inspected fails
    // the checks.
    bool folder_multiple = true, files_multiple = false, save_confirms = false;
    std::string folder_title, save_name;
    std::vector<std::string> filter_names;
    std::vector<bool> image_filter;  // accepts a.png, b.jpeg, c.txt
    // files_answer starts as {"unset"}, so the nullopt expectation proves the cancel actually
    // wrote an answer.
    std::optional<std::vector<std::string>> folder_answer, files_answer = std::vector<std::string>{"unset"};
    std::optional<std::string> save_answer;
  } seen;

  run_with_window([&](host::Backend& backend, GtkWindow*) {
    host::OpenDialogOptions pick_folder;
    pick_folder.title = "Choose the install folder";
    pick_folder.directory = true;
    pick_folder.default_path = folder;
    backend.show_open_dialog("main", pick_folder, [&](std::optional<std::vector<std::string>> chosen) {
      seen.folder_answer = std::move(chosen);

      host::OpenDialogOptions pick_files;
      pick_files.multiple = true;
      // Extensions are given with and without a leading dot; the checks expect both a.png and
      // b.jpeg to be accepted.
      pick_files.filters = {{"Images", {"png", ".jpeg"}}, {"All", {"*"}}};
      backend.show_open_dialog("main", pick_files, [&](std::optional<std::vector<std::string>> files) {
        seen.files_answer = std::move(files);

        host::SaveDialogOptions save;
        // A full path as default: the dialog must show only its base name, "settings.json", and
        // accepting must return the whole path.
        save.default_path = folder + "/settings.json";
        backend.show_save_dialog("main", save, [&](std::optional<std::string> path) {
          seen.save_answer = std::move(path);
          backend.destroy_window("main");
        });
        when_shown(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
          seen.save_action = gtk_file_chooser_get_action(chooser);
          seen.save_confirms = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
          gchar* name = gtk_file_chooser_get_current_name(chooser);
          seen.save_name = name != nullptr ? name : "";
          g_free(name);
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        });
      });
      when_shown(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        seen.files_action = gtk_file_chooser_get_action(chooser);
        seen.files_multiple = gtk_file_chooser_get_select_multiple(chooser);
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = filters; f != nullptr; f = f->next) {
          seen.filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        }
        // The first filter in the list is taken to be "Images", matching the order in which the
        // filters were given.
        if (filters != nullptr) {
          auto* images = GTK_FILE_FILTER(filters->data);
          seen.image_filter = {filter_accepts(images, "a.png"), filter_accepts(images, "b.jpeg"),
                               filter_accepts(images, "c.txt")};
        }
        g_slist_free(filters);
        // Cancelling must yield nullopt, not an empty list.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      });
    });
    when_shown(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      seen.folder_action = gtk_file_chooser_get_action(chooser);
      seen.folder_multiple = gtk_file_chooser_get_select_multiple(chooser);
      seen.folder_title = gtk_window_get_title(GTK_WINDOW(dialog));
      // Accepting without picking anything; the checks expect the preset default_path as the
      // single chosen folder.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
  });

  EXPECT_EQ(seen.folder_action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(seen.folder_multiple);
  EXPECT_EQ(seen.folder_title, "Choose the install folder");
  EXPECT_EQ(seen.folder_answer, std::optional<std::vector<std::string>>(std::vector<std::string>{folder}));

  EXPECT_EQ(seen.files_action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(seen.files_multiple);
  EXPECT_EQ(seen.filter_names, (std::vector<std::string>{"Images", "All"}));
  EXPECT_EQ(seen.image_filter, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(seen.files_answer, std::nullopt);  // cancelled

  EXPECT_EQ(seen.save_action, GTK_FILE_CHOOSER_ACTION_SAVE);
  // Overwrite confirmation is expected to be on for save dialogs, although the options never ask
  // for it.
  EXPECT_TRUE(seen.save_confirms);
  EXPECT_EQ(seen.save_name, "settings.json");
  EXPECT_EQ(seen.save_answer, std::optional<std::string>(folder + "/settings.json"));
}

}  // namespace
}  // namespace gtktest
