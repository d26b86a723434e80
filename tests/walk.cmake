# walk_probe runs the walk as an unprivileged user for the unreadable-folder
# tests (the tests themselves run as root, who can read every folder).
add_executable(walk_probe ${CMAKE_CURRENT_SOURCE_DIR}/core/index/walk_probe.cpp)
target_link_libraries(walk_probe PRIVATE quenzo_index)

quenzo_add_test(walk_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/index/rules_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/index/walk_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/index/roots_test.cpp
  LIBS quenzo_index Threads::Threads)
add_dependencies(walk_test walk_probe)
