// Shell: quenzo's desktop face over GTK 3 and WebKitGTK. One GtkApplication
// ("app.quenzo.search") per user; two windows ("panel" and "main") each show
// the embedded page in a WebKitWebView sharing one web process; the page's
// commands arrive on a message handler with reply and run on the task pool;
// events go to both pages. It is the App's EventSink and Desktop and the
// window side of the command table. Every GTK and WebKit call happens on
// the main thread; the overrides below may be called from any thread and
// post their work there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/start_options.h"
#include "app/shell/desktop_dialogs.h"
#include "app/shell/file_server.h"
#include "app/shell/tray.h"
#include "app/table/command_table.h"
#include "app/table/task_pool.h"

namespace quenzo {

inline constexpr const char* kAppId = "app.quenzo.search";
inline constexpr const char* kUiScheme = "quenzo";
inline constexpr const char* kUiOrigin = "quenzo://app";

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // When the page was loaded again after its web process ended (monotonic
  // microseconds, oldest first): a page that keeps crashing is given up on.
  std::deque<gint64> reloads;
  // Given up on: the view has no page until the user asks for the window.
  bool page_lost = false;
};

class Shell : public EventSink, public Desktop, public WindowCommands {
 public:
  explicit Shell(bool automation);
  ~Shell() override;

  // Runs the application until it quits; the exit code.
  int run(int argc, char** argv);

  // EventSink, Desktop, WindowCommands: any thread.
  void emit(const std::string& event, const std::string& payload) override;
  void show_index_state(const IndexState& state) override;
  Status register_hotkey(const std::string& shortcut) override;
  void unregister_hotkey(const std::string& shortcut) override;
  void hide_panel() override;
  void show_main_window(std::optional<std::string> view, std::optional<std::string> query) override;
  void quit_application() override;

  // Main thread only.
  void toggle_panel();
  void show_main_window_now(const std::optional<std::string>& view, const std::optional<std::string>& query);
  void on_second_instance(const std::vector<std::string>& args);
  ShellWindow* window(const std::string& label);
  void handle_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
  void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  // A page given up on is loaded afresh when the user asks for its window;
  // whether it was.
  bool load_lost_page(ShellWindow& w);
  WebKitWebView* automation_view();
  const FileServer& files() const { return files_; }
  void forget_window(GtkWidget* widget);

 private:
  friend struct ShellCallbacks;
  void startup();
  void use_own_icon();
  void on_tray_menu(const std::string& id);
  // Stops the workers and ends the main loop with exit code 0. Main thread.
  void quit_now();
  void setup_app(const StartOptions& options);
  void build_web_context();
  ShellWindow* build_window(const std::string& label);
  WebKitWebView* make_view(const std::string& label);
  void send_event_now(const std::string& event, const std::string& payload);
  void window_operation(ShellWindow& w, const std::string& operation);

  const bool automation_;
  FileServer files_;
  GtkDesktopDialogs dialogs_;  // the pickers and clipboard of the commands
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  bool set_up_ = false;
  int exit_code_ = 0;

  std::unique_ptr<Tray> tray_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TaskPool> tasks_;  // after app_, so it ends first
  // The saves of the settings, the page's and the tray's, one at a time in
  // the order they came; a save queued at quit is still made.
  std::unique_ptr<TaskPool> saves_;
};

}  // namespace quenzo
