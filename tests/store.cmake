quenzo_add_test(store_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store/store_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store/file_table_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store/segments_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store/meta_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/store/run_lock_test.cpp
  LIBS quenzo_store quenzo_settings Threads::Threads)
