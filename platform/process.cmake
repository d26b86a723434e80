# Child processes of the worker: argv only, piped or discarded streams, their
# own process group, killed and reaped when their owner lets go.
add_library(quenzo_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_include_directories(quenzo_process PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_process PUBLIC quenzo_base)
