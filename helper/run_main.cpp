#include "helper/run_main.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "base/emit.h"
#include "helper/commands/small_commands.h"
#include "helper/commands/status_command.h"
#include "helper/common/file_options.h"
#include "helper/faces/faces_command.h"
#include "helper/indexing/index_command.h"
#include "helper/kits/model_command.h"
#include "helper/serve/serve_command.h"
#include "helper/speech/speech_command.h"
#include "helper/speed/speed_command.h"

namespace quenzo {

namespace {

using Command = Status (*)(const Args&);

// Commands this build knows by name; each later command area plugs in its
// runner here. A known name without a runner fails plainly rather than
// printing the usage line, so a caller never mistakes it for success.
struct CommandEntry {
  std::string_view name;
  Command run;  // null: not part of this build yet
  bool reads_config = false;  // takes its settings by the --config rule
};

constexpr CommandEntry kCommands[] = {
    {"ocr", run_ocr},
    {"index", run_index, true},
    {"touch", run_touch, true},
    {"serve", run_serve, true},
    {"search", run_search, true},
    {"status", run_status, true},
    {"speech", run_speech},
    {"faces", run_faces},
    {"looks", run_looks},
    {"model", run_model},
    {"speed", run_speed},
    {"speed-gpu", run_speed_gpu},
    {"estimate", run_estimate, true},
};

void print_usage() {
  std::fputs(kUsageLine, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

nlohmann::json error_event(const Error& error) {
  return {{"event", "error"}, {"error", error.text()}};
}

Status run_command(const Args& args) {
  for (const auto& entry : kCommands) {
    if (entry.name != args.command) continue;
    if (entry.run == nullptr) return Error(args.command + ": command not built in this version");
    if (entry.reads_config)
      if (Status named = settings_option_names_a_file(args); !named) return named;
    return entry.run(args);
  }
  print_usage();
  return {};
}

int run_main(const std::vector<std::string>& arguments) {
  Status status = run_command(parse_args(arguments));
  if (status.ok()) return 0;
  emit_line(error_event(status.error()));
  return 1;
}

}  // namespace quenzo
