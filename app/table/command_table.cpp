/*
 * Maps the command names a page may send to handlers and runs them. find_command gives the table
 * entry for a name, and run_command wraps the JSON arguments in a CommandArgs and calls the
 * entry's handler. A handler reads its arguments first, then calls the code that does the work,
 * and answers with JSON or an Error; a command with nothing to report answers null. Handlers share
 * state through the context's App, such as the pin flag and the launch target.
 */
#include "app/table/command_table.h"

#include "app/commands/index_commands.h"
#include "app/commands/job_commands.h"
#include "app/commands/status_commands.h"
#include "app/core/current_settings.h"
#include "app/native/examples.h"
#include "app/native/ocr_languages.h"
#include "app/native/open_files.h"
#include "app/native/reveal.h"
#include "app/native/site.h"
#include "app/native/suggested_folders.h"
#include "app/native/thumbnails.h"
#include "app/runs/stop.h"
#include "app/settings/set_config.h"
#include "helper/common/op_classes.h"

namespace quenzo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// save_example's refusal of the bytes it was given (app/native/examples.h).
constexpr std::string_view kNotAnExample = "that can't be searched by";

// Declares var with the value read, or returns the error from the enclosing handler. Reads stand
// before any effect, so a bad argument leaves nothing half done. It expands to several statements
// and can't be the body of an if without braces.
#define READ(var, expr)                          \
  auto var##_read = (expr);                      \
  if (!var##_read.ok()) return var##_read.error(); \
  auto var = std::move(*var##_read)

CommandAnswer send_op(CommandContext& c, const CommandArgs& a) {
  READ(request, a.any("request"));
  // The limit is worked out before the request is moved into the call below; afterwards its "op"
  // could no longer be read.
  auto limit = std::chrono::seconds(op_limit_seconds(request));
  auto reply = c.app.serve_link.request(std::move(request), limit);
  if (!reply.ok()) return reply.error();
  // Held as a sorted map on its way, so every object reaches the page with
  // its members in ascending byte order.
  return ordered_json(*reply);
}

CommandAnswer get_config(CommandContext& c, const CommandArgs&) { return get_config_command(c.app); }

CommandAnswer set_config(CommandContext& c, const CommandArgs& a) {
  READ(settings, a.settings("settings"));
  return set_config_command(c.app, std::move(settings));
}

CommandAnswer status(CommandContext& c, const CommandArgs&) { return status_command(c.app); }
CommandAnswer index_state(CommandContext& c, const CommandArgs&) { return index_state_command(c.app); }

CommandAnswer index_now(CommandContext& c, const CommandArgs&) {
  index_now_command(c.app);
  return ordered_json();
}

CommandAnswer index_retry(CommandContext& c, const CommandArgs&) {
  // Unlike index_now, this can fail, and the error goes to the page; success is a plain null.
  auto done = index_retry_command(c.app);
  if (!done.ok()) return done.error();
  return ordered_json();
}

CommandAnswer estimate(CommandContext& c, const CommandArgs& a) {
  READ(settings, a.settings("settings"));
  return estimate_command(c.app, settings);
}

CommandAnswer model_download(CommandContext& c, const CommandArgs&) {
  auto done = model_download_command(c.app);
  if (!done.ok()) return done.error();
  return ordered_json();
}

CommandAnswer speed_check(CommandContext& c, const CommandArgs&) {
  auto done = speed_check_command(c.app);
  if (!done.ok()) return done.error();
  return ordered_json();
}

// The pickers keep the panel open while their dialog is up.
class PinnedWhileOpen {
 public:
  // The panel hides when its window stops being active, which an opening dialog causes, unless
  // this flag is set. The destructor clears it on every way out of the handler, an exception
  // included. The object needs a name at the point of use: an unnamed temporary would unpin at
  // once.
  explicit PinnedWhileOpen(App& app) : app_(app) { app_.pinned = true; }
  ~PinnedWhileOpen() { app_.pinned = false; }

 private:
  App& app_;
};

CommandAnswer pick_folders(CommandContext& c, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  // Without pickers the answer is the same empty list as for a dialog that yields no folder, not
  // an error.
  if (!c.pickers) return out;
  PinnedWhileOpen pinned(c.app);
  for (auto& folder : c.pickers->pick_folders()) out.push_back(std::move(folder));
  return out;
}

CommandAnswer pick_example(CommandContext& c, const CommandArgs&) {
  // No pickers and no choice both answer null.
  if (!c.pickers) return ordered_json();
  PinnedWhileOpen pinned(c.app);
  auto chosen = c.pickers->pick_example();
  return chosen ? ordered_json(*chosen) : ordered_json();
}

CommandAnswer suggested_folders(CommandContext&, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  // The qualified name is needed: inside this function the plain name would find the handler
  // itself.
  for (const auto& s : quenzo::suggested_folders()) out.push_back(folder_suggestion_json(s));
  return out;
}

CommandAnswer save_example(CommandContext&, const CommandArgs& a) {
  READ(bytes, a.bytes("bytes"));
  READ(extension, a.text("extension"));
  auto saved = quenzo::save_example(bytes, extension);
  // The comparison is by exact text, so kNotAnExample must match save_example's wording to the
  // letter; otherwise that refusal would be wrapped in the sentence below.
  if (!saved.ok()) {
    // Its one refusal of the bytes is already the page's sentence; any other
    // failure is the system's text of a write, shown word for word.
    if (saved.error().text() == kNotAnExample) return saved.error();
    return Error("Quenzo couldn't keep the picture to search by: " + saved.error().text() + ".");
  }
  return ordered_json(*saved);
}

CommandAnswer thumbnail(CommandContext&, const CommandArgs& a) {
  READ(path, a.path("path"));
  // An absent or null side is passed on as an empty optional, leaving the choice of size to
  // thumbnail_command.
  READ(side, a.optional_whole("side"));
  auto made = thumbnail_command(path, side);
  if (!made.ok()) return made.error();
  return ordered_json(*made);
}

CommandAnswer open_result(CommandContext& c, const CommandArgs& a) {
  READ(path, a.path("path"));
  READ(page, a.optional_whole("page"));
  READ(second, a.optional_number("second"));
  // A failure returns before hide_panel, so the panel stays up when the file couldn't be opened.
  // reveal keeps the same order.
  if (Status opened = open_at_position(path, page, second); !opened) return opened.error();
  c.windows.hide_panel();
  return ordered_json();
}

CommandAnswer reveal(CommandContext& c, const CommandArgs& a) {
  READ(path, a.path("path"));
  if (Status shown = reveal_in_file_manager(path); !shown) return shown.error();
  c.windows.hide_panel();
  return ordered_json();
}

CommandAnswer copy_files(CommandContext& c, const CommandArgs& a) {
  READ(paths, a.paths("paths"));
  // The paths are read before this check, so a bad argument is reported even where there is no
  // clipboard.
  if (!c.clipboard) return Error("there's no clipboard to copy to");
  if (Status copied = c.clipboard->copy_files(paths); !copied) return copied.error();
  return ordered_json();
}

CommandAnswer open_main(CommandContext& c, const CommandArgs& a) {
  READ(view, a.optional_text("view"));
  READ(query, a.optional_text("query"));
  // The panel goes first, then the main window is shown. Either target may be empty, which opens
  // the window without naming that part.
  c.windows.hide_panel();
  c.windows.show_main_window(std::move(view), std::move(query));
  return ordered_json();
}

CommandAnswer hide_panel(CommandContext& c, const CommandArgs&) {
  c.windows.hide_panel();
  return ordered_json();
}

CommandAnswer pin_panel(CommandContext& c, const CommandArgs& a) {
  READ(pinned, a.flag("pinned"));
  // Only sets the flag that the panel's active-state handler reads. Clearing it doesn't hide a
  // panel that is already inactive; the flag counts at the next change of that state.
  c.app.pinned = pinned;
  return ordered_json();
}

CommandAnswer quit(CommandContext& c, const CommandArgs&) {
  // The helpers are stopped before the application is asked to quit.
  stop_helpers(c.app);
  c.windows.quit_application();
  return ordered_json();
}

CommandAnswer ocr_languages(CommandContext&, const CommandArgs&) {
  ordered_json out = ordered_json::array();
  for (auto& tag : ocr_language_list()) out.push_back(std::move(tag));
  return out;
}

// Hands over the target that show_main_window_now stored for a page that was still starting and
// couldn't hear the navigate event. Both sides take launch_lock. The target is given once: a
// second call answers null unless a new one was stored.
CommandAnswer launch_target(CommandContext& c, const CommandArgs&) {
  std::lock_guard<std::mutex> hold(c.app.launch_lock);
  ordered_json out = c.app.launch ? std::move(*c.app.launch) : ordered_json();
  // Moving the value out leaves the optional engaged, so it has to be reset.
  c.app.launch.reset();
  // A start that went by the defaults because config.json was damaged says
  // so to the main window's page, once; it names the copy kept beside it.
  if (auto damaged = take_settings_damage()) {
    // With no target stored, out is null; view and query are added as nulls so that the page finds
    // the same members either way. An empty name from take_settings_damage becomes a null "kept",
    // giving {"view": null, "query": null, "settings_damaged": {"kept": null}}.
    if (out.is_null()) out = ordered_json{{"view", nullptr}, {"query", nullptr}};
    out["settings_damaged"] = ordered_json{{"kept", damaged->empty() ? ordered_json() : ordered_json(*damaged)}};
  }
  return out;
}

CommandAnswer open_site(CommandContext&, const CommandArgs& a) {
  READ(rest, a.text("rest"));
  if (Status opened = open_site_page(rest); !opened) return opened.error();
  return ordered_json();
}

CommandAnswer app_version(CommandContext&, const CommandArgs&) { return ordered_json(kAppVersion); }

#undef READ

}  // namespace

// Built on the first call and constant from then on, so the pointers find_command gives out stay
// valid. Each name equals its handler's except "ask", which runs send_op. A new handler can't be
// reached until it has an entry here.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"ask", false, send_op},
      {"get_config", false, get_config},
      {"set_config", false, set_config},
      {"status", false, status},
      {"index_state", false, index_state},
      {"index_now", false, index_now},
      {"index_retry", false, index_retry},
      {"estimate", false, estimate},
      {"model_download", false, model_download},
      {"speed_check", false, speed_check},
      {"pick_folders", false, pick_folders},
      {"pick_example", false, pick_example},
      {"suggested_folders", false, suggested_folders},
      {"save_example", false, save_example},
      {"thumbnail", false, thumbnail},
      {"open_result", false, open_result},
      {"reveal", false, reveal},
      {"copy_files", false, copy_files},
      {"open_main", false, open_main},
      {"hide_panel", false, hide_panel},
      {"pin_panel", false, pin_panel},
      {"quit", false, quit},
      {"ocr_languages", false, ocr_languages},
      {"launch_target", false, launch_target},
      {"open_site", true, open_site},
      {"app_version", true, app_version},
  };
  return table;
}

// The match is exact, case included. An unknown name gives nullptr, which must be checked before
// run_command, since that takes a reference.
const Command* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

Error unknown_command_error(std::string_view name) {
  return Error("unknown command: " + std::string(name));
}

CommandAnswer run_command(CommandContext& context, const Command& command, const json& args) {
  // The reader copies the name but only refers to args, so args must live until the handler
  // returns.
  CommandArgs reader(command.name, args);
  return command.run(context, reader);
}

// Only picks the wait and refuses nothing: a request that isn't an object, or whose "op" is
// missing or not a text, gets the ordinary limit. The string check also keeps get_ref from
// throwing.
int op_limit_seconds(const json& request) {
  const auto ordinary = static_cast<int>(kOpWait.count());
  if (!request.is_object()) return ordinary;
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) return ordinary;
  return is_slow_op(op->get_ref<const std::string&>()) ? static_cast<int>(kSlowOpWait.count()) : ordinary;
}

}  // namespace quenzo
