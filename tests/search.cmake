quenzo_add_test(pool_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/base/pool_test.cpp
  LIBS quenzo_search)
quenzo_add_test(query_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/search/query_test.cpp
  LIBS quenzo_search)
quenzo_add_test(search_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/scan_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/context_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/filters_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/fulltext_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/moments_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/hybrid_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search/vector_file_test.cpp
  LIBS quenzo_search quenzo_faces)
