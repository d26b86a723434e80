# The request server's picture, collection, tidy and albums ops, in-process
# on a WorkerState over a real index, real PDFs and videos and the tiny models.
quenzo_add_test(worker_views_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/ops/pictures_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/ops/collections_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/ops/tidy_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_helper_core quenzo_tiny_models quenzo_doc_fixtures quenzo_media_fixtures)
