# The index run: the pass loop, its control reader, and the per-file reading
# around the readers (the content hash is in blake3.cmake); picture insights
# and the looks pass.
add_library(quenzo_indexer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/indexer_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_passages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_pdf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indexer_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/insight.cpp)
target_include_directories(quenzo_indexer PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_indexer PUBLIC
  quenzo_base quenzo_store quenzo_content_hash quenzo_text quenzo_documents quenzo_embed
  quenzo_recordings quenzo_media quenzo_images quenzo_search)
