# The index database: connection and schema, the files table, segments with
# their full-text rows and half-precision vectors, meta and counts.
add_library(quenzo_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meta.cpp)
target_include_directories(quenzo_store PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_store PUBLIC
  quenzo_base quenzo_text SQLite::SQLite3 nlohmann_json::nlohmann_json)
