// The Linux backend: GTK 3 windows, each holding one WebKitGTK web view whose
// start page comes from the host's own URI scheme.
#include "host/backend.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gtk/dialogs.h"
#include "host/gtk/opener.h"
#include "host/gtk/origin.h"

namespace host {
namespace {

constexpr const char* kMessageHandler = "ipc";
// The handler is taken when the transport starts, before any page script
// could replace window.webkit.
constexpr const char* kPostExpression =
    "((handler) => (m) => handler.postMessage(m))(window.webkit.messageHandlers.ipc)";

class GtkBackend;

struct WindowRecord {
  GtkBackend* backend = nullptr;
  BackendHost* host = nullptr;
  std::string label;
  WindowSettings settings;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Pending check of the window's size; see keep_set_size.
  guint size_check = 0;
};

// The window-manager functions offered on the frame. Window managers offer
// maximize only to a window they may resize (openbox drops it otherwise, and
// a min = max size hint has the same effect), so a window that must not be
// resized by hand yet may be maximized is resizable for the window manager;
// keep_set_size() then undoes any other change of its size.
GdkWMFunction frame_functions(const WindowSettings& settings) {
  int functions = GDK_FUNC_MOVE;
  if (settings.resizable || settings.maximizable) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
  if (settings.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (settings.closable) functions |= GDK_FUNC_CLOSE;
  return static_cast<GdkWMFunction>(functions);
}

void free_bytes_vector(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

platform::Result<GdkPixbuf*> icon_pixbuf(const WindowIcon& icon) {
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.rgba.size() != expected) {
    return platform::Err{"window icon: " + std::to_string(icon.width) + " x " + std::to_string(icon.height) +
                         " pixels need " + std::to_string(expected) + " bytes of RGBA, got " +
                         std::to_string(icon.rgba.size())};
  }
  // GdkPixbuf wants straight RGBA rows, which is how the icon is stored; the
  // copy keeps the pixbuf independent of the caller's buffer.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

class GtkBackend final : public Backend {
 public:
  platform::Status initialize() override {
    if (gtk_init_check(nullptr, nullptr)) return {};
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') display = g_getenv("WAYLAND_DISPLAY");
    std::string text = "cannot open display";
    if (display != nullptr && *display != '\0') text += std::string(": ") + display;
    return platform::Err{std::move(text)};
  }

  platform::Status create_window(const WindowSettings& settings, const WindowIcon& icon,
                                 BackendHost& host) override {
    if (windows_.contains(settings.label)) {
      return platform::Err{"a window labelled \"" + settings.label + "\" already exists"};
    }
    GdkPixbuf* pixbuf = nullptr;
    if (icon.width != 0 && icon.height != 0) {
      auto made = icon_pixbuf(icon);
      if (!made) return platform::Err{made.error()};
      pixbuf = *made;
    }

    auto record = std::make_unique<WindowRecord>();
    record->backend = this;
    record->host = &host;
    record->label = settings.label;
    record->settings = settings;
    build_window(*record, pixbuf);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    build_web_view(*record);

    WindowRecord& placed = *windows_.emplace(settings.label, std::move(record)).first->second;
    const std::string start = local_page_uri(settings.start_page);
    webkit_web_view_load_uri(placed.view, start.c_str());
    if (settings.visible) show(placed);
    return {};
  }

  void run_event_loop() override {
    if (windows_.empty()) return;
    gtk_main();
  }

  void evaluate_script(std::string_view window_label, std::string script) override {
    WindowRecord* record = find(window_label);
    if (record == nullptr) return;
    webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void destroy_window(std::string_view window_label) override {
    WindowRecord* record = find(window_label);
    if (record != nullptr) gtk_widget_destroy(GTK_WIDGET(record->window));
  }

  void post_to_window_thread(std::function<void()> task) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void show_open_dialog(const std::string& window_label, const OpenDialogOptions& options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    gtk::show_open_dialog(parent_of(window_label), options, std::move(done));
  }

  void show_save_dialog(const std::string& window_label, const SaveDialogOptions& options,
                        std::function<void(std::optional<std::string>)> done) override {
    gtk::show_save_dialog(parent_of(window_label), options, std::move(done));
  }

  void show_message_dialog(const std::string& window_label, const MessageDialogOptions& options,
                           std::function<void(bool)> done) override {
    gtk::show_message_dialog(parent_of(window_label), options, std::move(done));
  }

  platform::Status open_with_default_program(std::string_view path_or_url) override {
    return gtk::open_with_default_program(path_or_url);
  }

 private:
  WindowRecord* find(std::string_view label) {
    const auto at = windows_.find(label);
    return at == windows_.end() ? nullptr : at->second.get();
  }

  WindowRecord* find_by_view(WebKitWebView* view) {
    for (auto& [label, record] : windows_) {
      if (record->view == view) return record.get();
    }
    return nullptr;
  }

  GtkWindow* parent_of(const std::string& label) {
    WindowRecord* record = find(label);
    return record == nullptr ? nullptr : record->window;
  }

  void build_window(WindowRecord& record, GdkPixbuf* icon) {
    const WindowSettings& s = record.settings;
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    record.window = window;
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(std::lround(s.width)),
                                static_cast<int>(std::lround(s.height)));
    if (s.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    apply_size_limits(window, s);
    // See frame_functions.
    gtk_window_set_resizable(window, s.resizable || s.maximizable);
    if (!s.resizable && s.maximizable) keep_set_size(record);
    gtk_window_set_decorated(window, s.decorations);
    gtk_window_set_deletable(window, s.closable);
    gtk_window_set_keep_above(window, s.always_on_top);
    gtk_window_set_keep_below(window, s.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
    gtk_window_set_focus_on_map(window, s.focus);
    if (s.visible_on_all_workspaces) gtk_window_stick(window);
    if (s.maximized) gtk_window_maximize(window);
    if (s.fullscreen) gtk_window_fullscreen(window);
    if (icon != nullptr) {
      gtk_window_set_default_icon(icon);
      gtk_window_set_icon(window, icon);
    }
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       auto* r = static_cast<WindowRecord*>(data);
                       gdk_window_set_functions(gtk_widget_get_window(widget), frame_functions(r->settings));
                     }),
                     &record);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* r = static_cast<WindowRecord*>(data);
                       r->backend->on_destroyed(*r);
                     }),
                     &record);
  }

  // While the window is neither maximized, full screen nor tiled, any other
  // size (a border drag, a pager's resize) is set back to the configured one.
  // The check waits for the configure events to settle: a window manager may
  // send the maximized size before it sets the maximized state.
  static void keep_set_size(WindowRecord& record) {
    g_signal_connect(record.window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                       auto* r = static_cast<WindowRecord*>(data);
                       if (r->size_check != 0) g_source_remove(r->size_check);
                       r->size_check = g_timeout_add(150, restore_set_size, r);
                       return FALSE;
                     }),
                     &record);
  }

  static gboolean restore_set_size(gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    r->size_check = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(r->window));
    if (gdk_window == nullptr) return G_SOURCE_REMOVE;
    constexpr int kFreeStates = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    if ((gdk_window_get_state(gdk_window) & kFreeStates) != 0) return G_SOURCE_REMOVE;
    const int width = static_cast<int>(std::lround(r->settings.width));
    const int height = static_cast<int>(std::lround(r->settings.height));
    int now_width = 0, now_height = 0;
    gtk_window_get_size(r->window, &now_width, &now_height);
    if (now_width != width || now_height != height) gtk_window_resize(r->window, width, height);
    return G_SOURCE_REMOVE;
  }

  static void apply_size_limits(GtkWindow* window, const WindowSettings& s) {
    GdkGeometry geometry{};
    int mask = 0;
    if (s.min_width || s.min_height) {
      geometry.min_width = static_cast<int>(std::lround(s.min_width.value_or(0)));
      geometry.min_height = static_cast<int>(std::lround(s.min_height.value_or(0)));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
      geometry.max_width = static_cast<int>(std::lround(s.max_width.value_or(G_MAXSHORT)));
      geometry.max_height = static_cast<int>(std::lround(s.max_height.value_or(G_MAXSHORT)));
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  }

  WebKitWebContext* context_for(bool incognito) {
    WebKitWebContext*& context = incognito ? private_context_ : shared_context_;
    if (context != nullptr) return context;
    context = incognito ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, kLocalScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) {
          static_cast<GtkBackend*>(data)->answer_request(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The page's <script type="module" crossorigin> and its style sheet link
    // are CORS-mode loads; this lets the scheme take part in CORS as HTTP
    // does, so they are judged by origin rather than by scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
    return context;
  }

  void build_web_view(WindowRecord& record) {
    const WindowSettings& s = record.settings;
    record.content = webkit_user_content_manager_new();
    const std::string transport = record.host->transport_script(kPostExpression);
    // Pages from anywhere else never get the transport at all.
    const std::string local_pages = std::string(kLocalScheme) + "://*/*";
    const gchar* const allow_list[] = {local_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(transport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(record.content, script);
    webkit_user_script_unref(script);
    g_signal_connect(record.content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                       static_cast<WindowRecord*>(data)->backend->on_message(
                           *static_cast<WindowRecord*>(data), result);
                     }),
                     &record);
    webkit_user_content_manager_register_script_message_handler(record.content, kMessageHandler);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, s.javascript_enabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    record.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(s.incognito),
                                               "user-content-manager", record.content, "settings", settings,
                                               nullptr));
    g_object_unref(settings);
    g_signal_connect(record.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       // A new top document exists once its load commits;
                       // until then messages still come from the old one.
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       const char* uri = webkit_web_view_get_uri(view);
                       auto* r = static_cast<WindowRecord*>(data);
                       r->host->on_document_created(r->label, is_local_uri(uri ? uri : ""));
                     }),
                     &record);
    g_signal_connect(record.view, "decide-policy", G_CALLBACK(decide_policy), &record);
    if (s.drag_drop_enabled) take_file_drops(record.view);
    // WebKitGTK binds no zoom keys and no Ctrl + wheel zoom of its own (only
    // an embedder would), so zoom_hotkeys_enabled = false needs nothing here.
    gtk_container_add(GTK_CONTAINER(record.window), GTK_WIDGET(record.view));
  }

  // The window shows the host's own pages and nothing else: a top document
  // from anywhere else would be someone else's page in the installer's window.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    bool refuse = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The installer has its one window; no page opens another.
      refuse = true;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Asked for the frames inside the page as well, and WebKitGTK does not
      // say which frame navigates. A frame may show a web address; no frame
      // goes anywhere else (file:, data:, about:, blob:, ...). A web address
      // in the top frame is refused by its response, below.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      refuse = !is_local_uri(uri ? uri : "") && !is_web_uri(uri ? uri : "");
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Refused before the document commits: nothing of it runs or shows,
      // and the local page stays as it was.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      refuse = webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_local_uri(uri ? uri : "");
    }
    if (!refuse) return FALSE;  // WebKit's own decision
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Files dragged onto the window are the host's: the web view neither opens
  // them (a navigation to file://) nor hands them to the page. Other drags
  // (text, say) go to the web view as usual.
  static bool carries_files(GdkDragContext* context) {
    const GdkAtom files = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == files) return true;
    }
    return false;
  }

  static void take_file_drops(WebKitWebView* view) {
    // Connected handlers run before the web view's own and, by returning
    // TRUE or stopping the signal, keep the drag from it.
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, int, int, guint time) -> gboolean {
                       if (!carries_files(context)) return FALSE;
                       gdk_drag_status(context, GDK_ACTION_COPY, time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, guint) {
                       if (carries_files(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
                     }),
                     nullptr);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, int, int, guint time) -> gboolean {
                       if (!carries_files(context)) return FALSE;
                       // Taken, and nothing is done with the files.
                       gtk_drag_finish(context, FALSE, FALSE, time);
                       return TRUE;
                     }),
                     nullptr);
  }

  static void show(WindowRecord& record) {
    gtk_widget_show_all(GTK_WIDGET(record.window));
    if (record.settings.focus) gtk_window_present(record.window);
  }

  void answer_request(WebKitURISchemeRequest* request) {
    WindowRecord* record = find_by_view(webkit_uri_scheme_request_get_web_view(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetResponse> asset;
    if (record != nullptr) asset = record->host->serve_asset(path != nullptr ? path : "/");
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such resource: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body moves into the stream as it is; the page script alone is some
    // 180 KB, not worth copying per request.
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_bytes_vector, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void on_message(WindowRecord& record, WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The transport posts JSON text only; anything else is not a call.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);
    record.host->on_page_message(record.label, message);
  }

  void on_destroyed(WindowRecord& record) {
    if (record.size_check != 0) g_source_remove(record.size_check);
    g_signal_handlers_disconnect_by_data(record.content, &record);
    g_signal_handlers_disconnect_by_data(record.view, &record);
    g_signal_handlers_disconnect_by_data(record.window, &record);
    webkit_user_content_manager_unregister_script_message_handler(record.content, kMessageHandler);
    g_object_unref(record.content);
    const std::string label = record.label;
    BackendHost* host = record.host;
    windows_.erase(label);  // `record` is gone from here on
    host->on_window_destroyed(label);
    if (windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
  }

  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  WebKitWebContext* private_context_ = nullptr;
  WebKitWebContext* shared_context_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace host
