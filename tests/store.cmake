quenzo_add_test(store_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/file_table_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/segments_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/meta_test.cpp
  LIBS quenzo_store quenzo_config Threads::Threads)
