# The worker's searching ops, its status and estimate records and its small
# commands.
quenzo_add_test(worker_search_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/ops/search_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/commands/status_command_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/commands/small_commands_test.cpp
  LIBS quenzo_helper_core quenzo_process quenzo_tiny_models quenzo_image_fixtures)
add_dependencies(worker_search_test quenzo-helper)
target_compile_definitions(worker_search_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
