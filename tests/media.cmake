# The process layer and the media reader. quenzo_media_fixtures makes media
# files with Debian's ffmpeg for these and later tests (recordings, videos).
add_library(quenzo_media_fixtures STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/media_maker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/children.cpp)
target_include_directories(quenzo_media_fixtures PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_media_fixtures PUBLIC quenzo_process)

quenzo_add_test(process_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/process/process_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/platform/process/priority_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/platform/process/program_path_test.cpp
  LIBS quenzo_process quenzo_media_fixtures)

# Prints where the running program is, copied by the tests into a long
# folder path of their own.
add_executable(program_path_probe
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/process/program_path_probe.cpp)
target_link_libraries(program_path_probe PRIVATE quenzo_process)
add_dependencies(process_test program_path_probe)

# A tiny program that prints what find_tool finds, copied by the tests into a
# folder of their own to check the worker's-own-folder rule.
add_executable(media_find_tool_probe
  ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/media/find_tool_probe.cpp)
target_link_libraries(media_find_tool_probe PRIVATE quenzo_media)

quenzo_add_test(media_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/media/media_test.cpp
  LIBS quenzo_media quenzo_media_fixtures)
add_dependencies(media_test media_find_tool_probe)
