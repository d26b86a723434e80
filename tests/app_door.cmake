# The door: its HTTP pieces, and the running door against raw loopback
# sockets and curl with the fake worker serving.
quenzo_add_test(app_door_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/door/door_http_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/door/door_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/raw_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_door quenzo_store)
add_dependencies(app_door_test quenzo-fake-worker)
target_compile_definitions(app_door_test PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")
