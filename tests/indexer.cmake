# The worker's command line and the index run.
if(TARGET quenzo_helper_core)
  quenzo_add_test(helper_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/args_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/helper/shared_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/helper/run_main_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/helper/index_command_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/helper/index_e2e_test.cpp
    LIBS quenzo_helper_core quenzo_process quenzo_tiny_models quenzo_image_fixtures
         quenzo_doc_fixtures quenzo_media_fixtures quenzo_onnx_fixtures)
  add_dependencies(helper_test quenzo-helper)
  target_compile_definitions(helper_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
endif()

if(TARGET quenzo_content_hash)
  find_program(QUENZO_B3SUM b3sum REQUIRED)
  quenzo_add_test(indexer_hash_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/indexer_hash_test.cpp
    LIBS quenzo_content_hash)
  target_compile_definitions(indexer_hash_test PRIVATE QUENZO_B3SUM="${QUENZO_B3SUM}")
endif()

if(TARGET quenzo_indexer)
  quenzo_add_test(indexer_run_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/indexer_run_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/core/indexer_control_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/core/indexer_names_test.cpp
    LIBS quenzo_indexer)
endif()

if(TARGET quenzo_indexer)
  quenzo_add_test(indexer_document_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/indexer_document_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
    LIBS quenzo_indexer quenzo_tiny_models quenzo_doc_fixtures)
endif()

if(TARGET quenzo_indexer)
  quenzo_add_test(insight_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/insight_test.cpp
    LIBS quenzo_indexer quenzo_image_fixtures)
endif()
