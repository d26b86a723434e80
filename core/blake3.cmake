# BLAKE3 content hashes: the official C implementation shipped by Debian's
# librust-blake3-dev, compiled from where the package puts it (the sources
# are not copied into the repository). On x86-64 the SIMD kernels come from
# the upstream assembly files, chosen at run time by its dispatcher; other
# machines use the portable code alone.
file(GLOB QUENZO_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT QUENZO_BLAKE3_DIRS)
list(POP_BACK QUENZO_BLAKE3_DIRS QUENZO_BLAKE3_DIR)
if(NOT QUENZO_BLAKE3_DIR OR NOT EXISTS ${QUENZO_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()

set(quenzo_blake3_sources
  ${QUENZO_BLAKE3_DIR}/blake3.c
  ${QUENZO_BLAKE3_DIR}/blake3_dispatch.c
  ${QUENZO_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  enable_language(ASM)
  list(APPEND quenzo_blake3_sources
    ${QUENZO_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${QUENZO_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${QUENZO_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${QUENZO_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(quenzo_blake3_defs "")
else()
  set(quenzo_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()

add_library(quenzo_blake3_c STATIC ${quenzo_blake3_sources})
target_compile_definitions(quenzo_blake3_c PRIVATE ${quenzo_blake3_defs})
set_target_properties(quenzo_blake3_c PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Only core/indexer_hash.cpp includes blake3.h.
target_include_directories(quenzo_blake3_c PUBLIC ${QUENZO_BLAKE3_DIR})

add_library(quenzo_content_hash STATIC ${CMAKE_CURRENT_LIST_DIR}/indexer_hash.cpp)
target_include_directories(quenzo_content_hash PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_content_hash PUBLIC quenzo_base PRIVATE quenzo_blake3_c)
