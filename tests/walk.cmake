# walk_probe runs the walk as an unprivileged user for the unreadable-folder
# tests (the tests themselves run as root, who can read every folder).
add_executable(walk_probe ${CMAKE_CURRENT_SOURCE_DIR}/core/walk_probe.cpp)
target_link_libraries(walk_probe PRIVATE quenzo_walk)

quenzo_add_test(walk_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/rules_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/walk_test.cpp
  LIBS quenzo_walk Threads::Threads)
add_dependencies(walk_test walk_probe)
