quenzo_add_test(pool_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/pool_test.cpp
  LIBS quenzo_search)
quenzo_add_test(query_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/query_test.cpp
  LIBS quenzo_search)
quenzo_add_test(search_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_scan_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_context_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_filters_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_fulltext_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_moments_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/search_hybrid_test.cpp
  LIBS quenzo_search)
