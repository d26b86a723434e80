# The folder watcher on a tree of 20,000 folders against find -type d.
add_executable(app_watcher_bench ${CMAKE_CURRENT_LIST_DIR}/app_watcher_bench.cpp)
target_link_libraries(app_watcher_bench PRIVATE quenzo_app_watcher)
