quenzo_add_test(analyses_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/analyses/duplicates_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/analyses/collection_map_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/analyses/thread_view_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/analyses/albums_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/analyses/bursts_test.cpp
  LIBS quenzo_analyses)
