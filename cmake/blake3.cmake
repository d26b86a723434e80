# BLAKE3: the official C implementation shipped by Debian's
# librust-blake3-dev, compiled once from where the package puts it (the
# sources are not copied into the repository) as quenzo_blake3, for the
# index's content hashes and the application's cache and example names. On
# x86-64 the SIMD kernels come from the upstream assembly files, chosen at
# run time by its dispatcher; other machines use the portable code alone.
file(GLOB quenzo_blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT quenzo_blake3_dirs)
list(POP_BACK quenzo_blake3_dirs quenzo_blake3_dir)
if(NOT quenzo_blake3_dir OR NOT EXISTS ${quenzo_blake3_dir}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
set(quenzo_blake3_sources
  ${quenzo_blake3_dir}/blake3.c
  ${quenzo_blake3_dir}/blake3_dispatch.c
  ${quenzo_blake3_dir}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  enable_language(ASM)
  list(APPEND quenzo_blake3_sources
    ${quenzo_blake3_dir}/blake3_sse2_x86-64_unix.S
    ${quenzo_blake3_dir}/blake3_sse41_x86-64_unix.S
    ${quenzo_blake3_dir}/blake3_avx2_x86-64_unix.S
    ${quenzo_blake3_dir}/blake3_avx512_x86-64_unix.S)
  add_library(quenzo_blake3 STATIC ${quenzo_blake3_sources})
else()
  add_library(quenzo_blake3 STATIC ${quenzo_blake3_sources})
  target_compile_definitions(quenzo_blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()
target_include_directories(quenzo_blake3 PUBLIC ${quenzo_blake3_dir})
