# The checked open every reader uses, on real files, pipes, links and
# sockets made by the test.
quenzo_add_test(checked_file_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/base/checked_file_test.cpp
  LIBS quenzo_base)

# The processors every pool is sized by: mask and quota, over a table and
# under a narrowed mask.
quenzo_add_test(processors_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/base/processors_test.cpp
  LIBS quenzo_base)

# The small utilities every area uses: ASCII case, hex text, the wall clock
# and random tokens, over tables of cases.
quenzo_add_test(base_utilities_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/base/ascii_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/core/base/hex_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/core/base/clock_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/core/base/random_token_test.cpp
  LIBS quenzo_base)
