# The desktop application's core, without a display: the worker link, the App
# record, settings, index runs and the command bodies, against a scripted
# fake worker and the real quenzo-helper on the tiny models.
add_executable(quenzo-fake-worker ${CMAKE_CURRENT_LIST_DIR}/app/fake_worker.cpp)
target_link_libraries(quenzo-fake-worker PRIVATE quenzo_process nlohmann_json::nlohmann_json)

quenzo_add_test(app_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/link/line_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/link/one_shot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/link/search_helper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/core/settings_json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/core/save_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/core/start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/runs/jobs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/runs/index_runs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/runs/stop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/commands/commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_commands quenzo_store)
add_dependencies(app_test quenzo-fake-worker)
target_compile_definitions(app_test PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")

# (the tiny-model and media fixtures are defined by later fragments)
quenzo_add_test(app_worker_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/real_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/raw_client.cpp
  LIBS quenzo_app_commands quenzo_app_door quenzo_store quenzo_embed quenzo_tiny_models quenzo_media_fixtures
       quenzo_image_fixtures)
add_dependencies(app_worker_test quenzo-helper quenzo-fake-worker)
target_compile_definitions(app_worker_test PRIVATE
  FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>"
  QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")

# The command table: argument kinds, the 26 commands and their task pool.
quenzo_add_test(app_table_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/table/args_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/table/task_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/table/command_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_table)
add_dependencies(app_table_test quenzo-fake-worker)
target_compile_definitions(app_table_test PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")

# The shell's display-free rules.
quenzo_add_test(app_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/rules/rules_test.cpp
  LIBS quenzo_app_rules)
