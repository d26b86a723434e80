// command_table: the page's 26 commands by name (matched byte for byte),
// each reading its arguments in order (the first refusal stops the call
// before the body runs) and answering one JSON value or an error text that
// reaches the page word for word. app_version and open_site are answered in
// the shell's handler; every other command runs as a task of its own
// (TaskPool) and may block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "app/native/desktop_dialogs.h"
#include "app/table/args.h"
#include "base/error.h"

namespace quenzo {

// What the window commands ask of the shell. Called from task threads; the
// shell moves the work to its main thread. Failures are dropped.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual void hide_panel() = 0;
  virtual void show_main_window(std::optional<std::string> view, std::optional<std::string> query) = 0;
  // Ends the application with exit code 0 (after the workers stopped).
  virtual void quit_application() = 0;
};

struct CommandContext {
  App& app;
  WindowCommands& windows;
  // The toolkit's pickers and clipboard; without them (no display) the
  // pickers choose nothing and copying fails.
  FilePickers* pickers = nullptr;
  FileClipboard* clipboard = nullptr;
};

using CommandAnswer = Result<nlohmann::ordered_json>;

struct Command {
  const char* name;
  bool in_handler;  // answered at once, without a task
  CommandAnswer (*run)(CommandContext& context, const CommandArgs& args);
};

// The 26 commands in the page's table order.
const std::vector<Command>& command_table();

// The command of that exact name, or null (the shell then fails the call
// with unknown_command_error).
const Command* find_command(std::string_view name);
Error unknown_command_error(std::string_view name);

// Reads the arguments and runs the body.
CommandAnswer run_command(CommandContext& context, const Command& command, const nlohmann::json& args);

// The seconds the `ask` command waits for the worker: 180 for the slow ops, else 60.
int op_limit_seconds(const nlohmann::json& request);

}  // namespace quenzo
