# The door against the serve link (the same op to the same stand-in worker),
# and 200 clients at once.
add_executable(app_door_bench ${CMAKE_CURRENT_LIST_DIR}/app_door_bench.cpp
  ${QUENZO_ROOT}/tests/support/raw_client.cpp)
target_link_libraries(app_door_bench PRIVATE quenzo_app_door)
add_dependencies(app_door_bench quenzo-fake-worker)
target_compile_definitions(app_door_bench PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")
