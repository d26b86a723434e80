# Analyses over the vector snapshot: duplicates, the map of the collection,
# albums, bursts and the thread of related files.
add_library(quenzo_analyses STATIC
  ${CMAKE_CURRENT_LIST_DIR}/analyses_vectors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort_scored.cpp
  ${CMAKE_CURRENT_LIST_DIR}/duplicates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/collection_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/albums.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bursts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_view.cpp)
target_include_directories(quenzo_analyses PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_analyses PUBLIC quenzo_base quenzo_search)
