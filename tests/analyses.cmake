quenzo_add_test(analyses_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/duplicates_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/collection_map_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/thread_view_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/albums_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/bursts_test.cpp
  LIBS quenzo_analyses)
