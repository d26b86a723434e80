# The checked open every reader uses, on real files, pipes, links and
# sockets made by the test.
quenzo_add_test(checked_file_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/base/checked_file_test.cpp
  LIBS quenzo_base)
