# The worker's command line and the index run.
quenzo_add_test(helper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/common/args_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/common/shared_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/run_main_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/indexing/index_command_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/indexing/index_e2e_test.cpp
  LIBS quenzo_helper_core quenzo_process quenzo_tiny_models quenzo_image_fixtures
       quenzo_doc_fixtures quenzo_media_fixtures quenzo_onnx_fixtures)
add_dependencies(helper_test quenzo-helper)
target_compile_definitions(helper_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")

find_program(QUENZO_B3SUM b3sum REQUIRED)
quenzo_add_test(indexer_hash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/hash_test.cpp
  LIBS quenzo_index)
target_compile_definitions(indexer_hash_test PRIVATE QUENZO_B3SUM="${QUENZO_B3SUM}")

quenzo_add_test(indexer_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/run_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/core/index/in_flight_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/core/index/control_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/core/index/names_test.cpp
  LIBS quenzo_index)

quenzo_add_test(indexer_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/document_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_index quenzo_tiny_models quenzo_doc_fixtures)

quenzo_add_test(insight_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/insight_test.cpp
  LIBS quenzo_index quenzo_image_fixtures)

# The real walk, sync and index run over files swapped after the walk.
quenzo_add_test(indexer_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_index quenzo_tiny_models quenzo_doc_fixtures quenzo_image_fixtures
       quenzo_media_fixtures)

# Files whose time moved: kept or read again, by the real sync and index run.
quenzo_add_test(indexer_unchanged_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/index/unchanged_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_index quenzo_tiny_models)
