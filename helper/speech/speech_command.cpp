// The speech command: the speech pass over the database of --db (whatever
// the settings say), then "finished" with the number of files heard.
#include <atomic>

#include "base/emit.h"
#include "core/store/store.h"
#include "helper/speech/speech_command.h"
#include "helper/common/file_options.h"
#include "helper/speech/pass.h"

namespace quenzo {

Status run_speech(const Args& args) {
  auto store = open_store(db_path_option(args));
  if (!store) return store.error();
  const std::atomic<bool> never_stop{false};
  auto heard = speech_pass(*store, never_stop);
  if (!heard) return heard.error();
  emit_line({{"event", "finished"}, {"heard", *heard}});
  return {};
}

}  // namespace quenzo
