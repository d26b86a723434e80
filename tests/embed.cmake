# The embedding engine. quenzo_tiny_models writes tiny random-weight versions
# of the two model files for these and later tests (and make-tiny-models for a
# sample run without the real download).
add_library(quenzo_tiny_models STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/tiny_models.cpp)
target_include_directories(quenzo_tiny_models PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_tiny_models PUBLIC quenzo_base PRIVATE quenzo::ggml quenzo::ggml_base)

add_executable(make-tiny-models ${CMAKE_CURRENT_SOURCE_DIR}/support/make_tiny_models.cpp)
target_link_libraries(make-tiny-models PRIVATE quenzo_tiny_models)

quenzo_add_test(embed_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/tiny_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/backend_choice_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/native_embedder_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/embedder_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/embedding_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/run_threads_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/sizing_test.cpp
  LIBS quenzo_embed quenzo_tiny_models quenzo_text quenzo::ggml quenzo::ggml_base)
