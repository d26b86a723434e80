# What the pages cost at rest and what that costs every command, through the
# real quenzo and worker under Xvfb, against a bare web view set up the same
# way (page_floor): run build/bin/rest_bench.
add_executable(page_floor ${CMAKE_CURRENT_LIST_DIR}/page_floor.cpp)
target_link_libraries(page_floor PRIVATE quenzo_app_shell)
quenzo_window_bench(rest_bench rest_bench.py make-sample-files make-tiny-models page_floor)
