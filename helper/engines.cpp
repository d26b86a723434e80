/*
 * Passes the models folder and the caller's switches to the embedder loader; an explicit device
 * setting decides before the speed record is read.
 */
#include "helper/engines.h"

#include "core/paths.h"
#include "core/speed.h"

namespace quenzo {

Result<Embedder> open_embedder(bool text_only, bool gpu) {
  return load_embedder(embedder_options(models_dir(), text_only, gpu));
}

bool gpu_wanted(const std::string& device) {
  if (device == "cpu") return false;
  if (device == "gpu") return true;
  auto speed = load_speed();
  return speed && speed->device == "gpu";
}

}  // namespace quenzo
