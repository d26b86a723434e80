// TensorView: one output of a network's run, as the face runtime hands it to
// the caller's TensorUse; valid only inside that call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzo {

struct TensorView {
  std::string_view name;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};

using TensorUse = std::function<Status(std::span<const TensorView> outputs)>;

}  // namespace quenzo
