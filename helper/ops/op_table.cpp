/*
 * Maps the op name in a request to the function that runs it, through a constant table. An op can
 * be found by name only if it has an entry here; declaring it in ops.h is not enough.
 */
#include "helper/ops/ops.h"

namespace quenzo {

namespace {

struct OwnOp {
  std::string_view name;
  OpFunction run;
};

constexpr OwnOp kOwnOps[] = {
    {"map", op_map},
    {"text", op_text},
    {"thread", op_thread},
    {"moments", op_moments},
    {"duplicates", op_duplicates},
    {"counts", op_counts},
    {"ping", op_ping},
    {"config", op_config},
    {"reload", op_reload},
    {"page", op_page},
    {"frame", op_frame},
    {"collections", op_collections},
    {"collection_add", op_collection_add},
    {"collection_seen", op_collection_seen},
    {"collection_remove", op_collection_remove},
    {"tidy", op_tidy},
    {"albums", op_albums},
    {"search", op_search},
    {"similar", op_similar},
    {"example", op_example},
    {"ask_files", op_ask_files},
};

}  // namespace

// Compares the entries in order, case included. An unknown name gives null, so test the result
// before calling it.
OpFunction find_own_op(std::string_view name) {
  for (const OwnOp& op : kOwnOps) {
    if (op.name == name) return op.run;
  }
  return nullptr;
}

}  // namespace quenzo
