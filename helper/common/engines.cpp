/*
 * Loads an embedder from the models folder with the caller's switches, and settles the device
 * choice, where a missing speed record means no GPU.
 */
#include "helper/common/engines.h"

#include "core/settings/paths.h"
#include "core/settings/speed.h"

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
