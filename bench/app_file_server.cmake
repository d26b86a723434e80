# The local-file server's replies against reading the file directly: a whole
# big file, seeks over one connection, and a head of 2,000 ranges.
add_executable(app_file_server_bench ${CMAKE_CURRENT_LIST_DIR}/app_file_server_bench.cpp
  ${QUENZO_ROOT}/tests/support/raw_client.cpp)
target_link_libraries(app_file_server_bench PRIVATE quenzo_app_shell)
