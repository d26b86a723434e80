# Downloads, kits and their ops, and the embedding-model download, against
# the scripted HTTP server on 127.0.0.1 (quenzo_http_fixtures) with archives
# made by quenzo_doc_fixtures.
quenzo_add_test(kits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/kits/download_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/kits/kits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/kits/kit_ops_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/kits/model_command_test.cpp
  LIBS quenzo_helper_core quenzo_http_fixtures quenzo_doc_fixtures quenzo_process Threads::Threads)
add_dependencies(kits_test quenzo-helper)
target_compile_definitions(kits_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
