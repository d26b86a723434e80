# The written answers. quenzo_tiny_chat_model writes a tiny random-weight
# generative model that the real language-model program runs on.
add_library(quenzo_tiny_chat_model STATIC ${CMAKE_CURRENT_LIST_DIR}/support/tiny_chat_model.cpp)
target_include_directories(quenzo_tiny_chat_model PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_tiny_chat_model
  PUBLIC quenzo_base PRIVATE quenzo::ggml quenzo::ggml_base)

quenzo_add_test(answers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/ops/answers_test.cpp
  LIBS quenzo_helper_core quenzo_store quenzo_search quenzo_tiny_chat_model quenzo_tiny_models)
if(QUENZO_LLAMA_COMPLETION AND EXISTS "${QUENZO_LLAMA_COMPLETION}")
  target_compile_definitions(answers_test PRIVATE
    QUENZO_LLAMA_COMPLETION="${QUENZO_LLAMA_COMPLETION}")
endif()
