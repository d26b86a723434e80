# The request server: its state, browsing ops and engines in-process over a
# real store and the tiny models, and the real quenzo-helper serve through pipes.
quenzo_add_test(worker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/state/worker_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/ops/browse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/state/request_engines_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/serve/serve_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/serve/dispatcher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/serve/request_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_helper_core quenzo_process quenzo_tiny_models quenzo_image_fixtures
       quenzo_media_fixtures)
add_dependencies(worker_test quenzo-helper)
target_compile_definitions(worker_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
