// The application's life: the GtkApplication and its command line (the first
// start sets up, later starts are forwarded here over the session bus), the
// setup step, the bridge from page messages to the command table and back,
// and events to both pages.
#include "app/shell/shell.h"
#include "platform/process/program_path.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <thread>

#include "app/rules/second_start.h"
#include "app/rules/tray_text.h"
#include "app/shell/hotkey.h"
#include "app/shell/main_thread.h"
#include "app/core/current_settings.h"
#include "app/runs/batching.h"
#include "app/runs/index_runs.h"
#include "app/runs/stop.h"
#include "core/settings/config.h"
#include "app/settings/apply_settings.h"
#include "app/settings/set_config.h"
#include "core/settings/paths.h"

namespace quenzo {

namespace {

// The last resort of a quit: the workers are stopped and the settings saved
// by now, so a task that still does not end (a stuck desktop call, say) must
// not keep a process that holds the bus name and answers nothing.
void end_in_time_after_quit(int code) {
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    g_printerr("Quenzo: quitting took longer than 10 s; ending now\n");
    std::_Exit(code);
  }).detach();
}

// Far deeper than any message of the page's; what reads a message after the
// bridge (the argument readers, the request written on to the worker) goes
// down it by recursion.
constexpr int kDeepestMessage = 256;

// Whether arrays and objects lie more than `limit` levels inside each other
// (a bare value is level 0). Without recursion, so no depth can overflow it.
bool nested_deeper_than(const nlohmann::json& value, int limit) {
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, level] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (level + 1 > limit) return true;
    for (const auto& member : *v)
      if (member.is_structured()) todo.emplace_back(&member, level + 1);
  }
  return false;
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct ShellCallbacks {
  static void startup(GApplication*, gpointer self) { static_cast<Shell*>(self)->startup(); }

  static gboolean end_on_signal(gpointer self) {
    static_cast<Shell*>(self)->quit_now();
    return G_SOURCE_REMOVE;
  }

  static int command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (!self->set_up_) {
      self->set_up_ = true;
      self->setup_app(read_start_options(args));
    } else {
      self->on_second_instance(args);
    }
    return 0;
  }
};

Shell::Shell(bool automation) : automation_(automation) {}

Shell::~Shell() {
  saves_.reset();
  tasks_.reset();
  app_.reset();
  // Taken out first: destroying a window calls forget_window.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& w : windows) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
    g_object_unref(w->window);
  }
  if (context_) g_object_unref(context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

int Shell::run(int argc, char** argv) {
  gtk_app_ = gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(ShellCallbacks::startup), this);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(ShellCallbacks::command_line), this);
  // Logging out or a service manager ends us with SIGTERM: stop the workers
  // as the tray's Quit does, so no index run is cut off mid-write. Set
  // before the bus name is taken, so no signal falls between the two.
  std::vector<guint> signal_sources;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(signal_number, ShellCallbacks::end_on_signal, this));
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  // The loop has stopped: nothing waits for it any longer, and a signal
  // from now on ends the process as it would any program.
  end_main_waits();
  for (guint source : signal_sources) g_source_remove(source);
  int code = status != 0 ? status : exit_code_;
  end_in_time_after_quit(code);
  // Whichever way the loop ended, no worker outlives it (quick when the
  // quit has already stopped them).
  if (app_) stop_helpers(*app_);
  return code;
}

void Shell::startup() {
  // Only the first instance gets here; the application stays up with no
  // window shown (it lives in the tray).
  g_application_hold(G_APPLICATION(gtk_app_));
  use_own_icon();
  app_ = std::make_unique<App>(*this, *this);
  tasks_ = std::make_unique<TaskPool>();
  saves_ = std::make_unique<TaskPool>(1, true);
  // Without the file server the page still works; it shows no local files.
  if (!files_.start().ok()) g_warning("the local file server did not start");
  build_web_context();
}

// Every window shows the application's icon. Installed, the theme finds it;
// run from the build folder (bin/ beside share/icons) or from an installed
// tree outside the theme's folders (lib/quenzo/ under share/icons), the
// theme is told where ours are.
void Shell::use_own_icon() {
  if (const std::string dir = own_program_folder(); !dir.empty()) {
    for (const char* up : {"/../share/icons", "/../../share/icons"}) {
      std::string icons = dir + up;
      if (g_file_test((icons + "/hicolor").c_str(), G_FILE_TEST_IS_DIR))
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
    }
  }
  gtk_window_set_default_icon_name(kAppId);
}

void Shell::setup_app(const StartOptions& options) {
  // Thumbnails and examples land in the cache folder; a failure shows later.
  std::string cache = cache_dir();
  g_mkdir_with_parents(cache.c_str(), 0700);
  Config config = current_settings(*app_);
  // The page may read files of the cache folder and of every root.
  files_.grant(cache);
  for (const auto& root : config.roots) files_.grant(root.path);
  tray_ = std::make_unique<Tray>([this] { toggle_panel(); }, [this](const std::string& id) { on_tray_menu(id); });
  if (auto started = tray_->start(); !started.ok()) {
    // Without a session bus there is no tray to show: the program runs on
    // as a single window. Any other failure stops it.
    if (!g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
      tray_.reset();
    } else {
      g_printerr("Quenzo couldn't start: %s\n", started.error().text().c_str());
      std::exit(1);
    }
  }
  build_window("panel");
  // The saved settings applied as a save applies them: grants, the autostart
  // entry, the folder watcher, the door and the shortcut. A refused shortcut
  // leaves the application without one.
  files_.share_grants(&app_->asset_grants);
  (void)apply_settings(*app_, config, nullptr);
  start_batching(*app_);
  if (config.setup_done) {
    if (!options.hidden) show_main_window_now(std::nullopt, options.query);
    start_index_run(*app_, std::nullopt);
  } else {
    show_main_window_now(std::string("setup"), std::nullopt);
  }
}

void Shell::on_second_instance(const std::vector<std::string>& args) {
  SecondStart start = read_second_start(args);
  if (start.toggle)
    toggle_panel();
  else
    show_main_window_now(start.view, start.query);
}

void Shell::handle_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only our two windows may use commands and window operations.
  if (label != "main" && label != "panel") {
    webkit_script_message_reply_return_error_message(reply, "this window may not use commands");
    return;
  }
  // A value deep enough to overflow the engine never gets here: the web
  // process converts it first, by recursion, and crashes on it (shell.js
  // refuses those before posting). What does get here is refused by its
  // depth before anything else reads it.
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (nested_deeper_than(message, kDeepestMessage)) {
    webkit_script_message_reply_return_error_message(reply, "a message nested too deep");
    return;
  }
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "a message needs a command");
    return;
  }
  std::string name = message["command"];
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (name.starts_with("window:")) {
    if (ShellWindow* w = window(label)) window_operation(*w, name.substr(7));
    JSCValue* null_text = jsc_value_new_string(jsc_value_get_context(value), "null");
    webkit_script_message_reply_return_value(reply, null_text);
    g_object_unref(null_text);
    return;
  }
  const Command* command = find_command(name);
  if (!command) {
    webkit_script_message_reply_return_error_message(reply, unknown_command_error(name).text().c_str());
    return;
  }
  // JSC values never leave the main thread: the task gets JSON and answers
  // JSON text. The text goes to the page as it is (shell.js parses it): a
  // value built here would lose its member order on the way to the page.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto answer = [js, reply](const CommandAnswer& result) {
    if (result.ok()) {
      std::string json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* v = jsc_value_new_string(js, json.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().text().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (command->in_handler) {
    CommandContext context{*app_, *this, &dialogs_, &dialogs_};
    answer(run_command(context, *command, args));
    return;
  }
  TaskPool& pool = std::string_view(command->name) == "set_config" ? *saves_ : *tasks_;
  pool.submit([this, command, args = std::move(args), answer]() mutable {
    CommandContext context{*app_, *this, &dialogs_, &dialogs_};
    auto result = std::make_shared<CommandAnswer>(run_command(context, *command, args));
    on_main([answer, result] { answer(*result); });
  });
}

void Shell::emit(const std::string& event, const std::string& payload) {
  on_main([this, event, payload] { send_event_now(event, payload); });
}

void Shell::send_event_now(const std::string& event, const std::string& payload) {
  std::string script = "globalThis.__quenzoEvent?.(" + json_string(event) + "," + payload + ")";
  for (auto& w : windows_)
    if (w->view)
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Key grabs belong to the main thread; a settings save on a task thread
// waits there for the answer, unless the main loop has ended.
Status Shell::register_hotkey(const std::string& shortcut) {
  if (!hotkeys_available()) return Error("this desktop gives programs no global shortcuts");
  return on_main_wait<Status>([this, shortcut] { return ::quenzo::register_hotkey(shortcut, [this] { toggle_panel(); }); },
                              Error("Quenzo is quitting"));
}

void Shell::unregister_hotkey(const std::string& shortcut) {
  if (!hotkeys_available()) return;
  (void)on_main_wait<bool>([shortcut] {
    ::quenzo::unregister_hotkey(shortcut);
    return true;
  }, false);
}

void Shell::show_index_state(const IndexState& state) {
  on_main([this, state] {
    if (!tray_) return;
    tray_->set_tooltip(tray_tooltip(state));
    tray_->set_pause_title(pause_item_title(state));
  });
}

void Shell::quit_now() {
  if (app_) stop_helpers(*app_);
  exit_code_ = 0;
  g_application_quit(G_APPLICATION(gtk_app_));
}

void Shell::on_tray_menu(const std::string& id) {
  if (id == "quit") {
    quit_now();
  } else if (id == "pause") {
    // A save waits for the main thread (the shortcut's grab), so it never
    // runs here: it queues behind the page's saves that came before it and
    // flips the value stored when its turn comes.
    saves_->submit([this] { (void)change_config_command(*app_, [](Config& c) { c.paused = !c.paused; }); });
  } else if (id == "search") {
    toggle_panel();
  } else if (id == "window") {
    show_main_window_now(std::nullopt, std::nullopt);
  } else if (id == "settings") {
    show_main_window_now(std::string("settings"), std::nullopt);
  }
}

void Shell::hide_panel() {
  on_main([this] {
    if (ShellWindow* p = window("panel")) gtk_widget_hide(GTK_WIDGET(p->window));
  });
}

void Shell::show_main_window(std::optional<std::string> view, std::optional<std::string> query) {
  on_main([this, view, query] { show_main_window_now(view, query); });
}

void Shell::quit_application() {
  on_main([this] {
    exit_code_ = 0;
    g_application_quit(G_APPLICATION(gtk_app_));
  });
}

}  // namespace quenzo
