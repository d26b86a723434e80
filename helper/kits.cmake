# Kits and downloads: the HTTP client, SHA-256 (OpenSSL), the archive reader
# (libzip), the model checksums this build knows, and the two kit programs
# (whisper-cli, llama-completion) copied beside quenzo-helper when their
# pinned builds exist (scripts/deps/whisper.sh, scripts/deps/llama.sh).
find_package(OpenSSL REQUIRED)
pkg_check_modules(QUENZO_KITS_LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quenzo_helper_core PUBLIC quenzo_http OpenSSL::Crypto PkgConfig::QUENZO_KITS_LIBZIP)

# SHA-256 digests of the model files, as 64 lower-case hexadecimal digits.
# Empty: this build refuses to download that file.
set(QUENZO_SHA256_EMBEDDING_MODEL "" CACHE STRING "SHA-256 of embeddinggemma-2-Q8_0.gguf")
set(QUENZO_SHA256_EMBEDDING_ENCODERS "" CACHE STRING "SHA-256 of mmproj-embeddinggemma-2-Q8_0.gguf")
set(QUENZO_SHA256_GEMMA_ANSWERS "" CACHE STRING "SHA-256 of gemma-3-4b-it-Q4_K_M.gguf")
# The maker's web site, whose /version.json names the latest version.
set(QUENZO_SITE "https://quenzo.app" CACHE STRING "the web site that publishes /version.json")
foreach(digest QUENZO_SHA256_EMBEDDING_MODEL QUENZO_SHA256_EMBEDDING_ENCODERS QUENZO_SHA256_GEMMA_ANSWERS)
  if(NOT "${${digest}}" STREQUAL "" AND NOT "${${digest}}" MATCHES "^[0-9a-f]{64}$")
    message(FATAL_ERROR "${digest} must be 64 lower-case hexadecimal digits")
  endif()
endforeach()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/kits.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "QUENZO_SHA256_GEMMA_ANSWERS=\"${QUENZO_SHA256_GEMMA_ANSWERS}\"")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/model_command.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "QUENZO_SHA256_EMBEDDING_MODEL=\"${QUENZO_SHA256_EMBEDDING_MODEL}\""
  "QUENZO_SHA256_EMBEDDING_ENCODERS=\"${QUENZO_SHA256_EMBEDDING_ENCODERS}\"")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/kit_ops.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "QUENZO_SITE=\"${QUENZO_SITE}\"")

# The kit programs beside the worker. llama-completion finds its libraries in
# its own folder, so those come along (the same files the worker links).
if(DEFINED ENV{QUENZO_DEPS} AND NOT "$ENV{QUENZO_DEPS}" STREQUAL "")
  set(quenzo_kit_deps_root "$ENV{QUENZO_DEPS}")
else()
  set(quenzo_kit_deps_root /var/cache/quenzo-deps)
endif()
set(QUENZO_WHISPER_CLI "${quenzo_kit_deps_root}/whisper-0.3.1/prefix/bin/whisper-cli"
  CACHE FILEPATH "the whisper-cli built by scripts/deps/whisper.sh")
set(quenzo_kit_sources "")
if(EXISTS "${QUENZO_WHISPER_CLI}")
  list(APPEND quenzo_kit_sources "${QUENZO_WHISPER_CLI}")
else()
  message(WARNING "no whisper-cli at ${QUENZO_WHISPER_CLI}: run scripts/deps/whisper.sh; the speech kit won't be ready")
endif()
if(QUENZO_LLAMA_COMPLETION AND EXISTS "${QUENZO_LLAMA_COMPLETION}")
  get_filename_component(quenzo_llama_lib "${QUENZO_LLAMA_COMPLETION}" DIRECTORY)
  get_filename_component(quenzo_llama_lib "${quenzo_llama_lib}/../lib" ABSOLUTE)
  file(GLOB quenzo_llama_completion_libs
    "${quenzo_llama_lib}/libllama-completion-impl.so*" "${quenzo_llama_lib}/libllama-common.so*"
    "${quenzo_llama_lib}/libllama.so*" "${quenzo_llama_lib}/libggml.so*" "${quenzo_llama_lib}/libggml-base.so*")
  list(APPEND quenzo_kit_sources "${QUENZO_LLAMA_COMPLETION}" ${quenzo_llama_completion_libs})
else()
  message(WARNING "no llama-completion (QUENZO_LLAMA_COMPLETION): the answers kit won't be ready")
endif()
set(quenzo_kit_copies "")
foreach(source ${quenzo_kit_sources})
  get_filename_component(source_name "${source}" NAME)
  set(copy "${CMAKE_BINARY_DIR}/bin/${source_name}")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/bin"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${copy}"
    DEPENDS "${source}" VERBATIM)
  list(APPEND quenzo_kit_copies "${copy}")
endforeach()
add_custom_target(quenzo_kit_programs ALL DEPENDS ${quenzo_kit_copies})
add_dependencies(quenzo_helper_core quenzo_kit_programs)
