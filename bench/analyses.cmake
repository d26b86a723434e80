add_executable(analyses_bench ${CMAKE_CURRENT_LIST_DIR}/analyses_bench.cpp)
target_link_libraries(analyses_bench PRIVATE quenzo_analyses)
