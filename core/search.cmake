# Search: the query language, the in-memory snapshots of the index, the
# vector scan on the data-parallel pool (oneTBB), full-text matching and
# hybrid ranking.
add_library(quenzo_search STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_fulltext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_moments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search_hybrid.cpp)
target_include_directories(quenzo_search PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_search PUBLIC
  quenzo_base quenzo_store quenzo_text quenzo_config TBB::tbb
  ICU::uc ICU::i18n SQLite::SQLite3 nlohmann_json::nlohmann_json)
