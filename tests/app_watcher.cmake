# The folder watcher on temporary trees and the intake of its reports.
quenzo_add_test(app_watcher_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/watcher/folder_watcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/watcher/watch_intake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_watcher)
add_dependencies(app_watcher_test quenzo-fake-worker)
target_compile_definitions(app_watcher_test PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")
