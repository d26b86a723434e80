# Document readers: office files, HTML, RTF, plain text and PDF text, with
# the fixture makers later tests can share (quenzo_doc_fixtures).
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)

add_library(quenzo_doc_fixtures STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/zip_maker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/pdf_writer.cpp)
target_include_directories(quenzo_doc_fixtures PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_doc_fixtures PUBLIC quenzo_text PRIVATE PkgConfig::LIBZIP ZLIB::ZLIB)

quenzo_add_test(documents_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/xml_events_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/text_decode_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/html_rtf_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/office_zip_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/office_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/documents/pdf_text_test.cpp
  LIBS quenzo_documents quenzo_doc_fixtures)

# The fuzz targets are built with clang's libFuzzer by scripts/fuzz.sh; the
# suite runs each briefly when clang++ is present.
find_program(QUENZO_CLANGXX clang++)
if(QUENZO_CLANGXX)
  add_test(NAME documents_fuzz
    COMMAND bash ${QUENZO_ROOT}/scripts/fuzz.sh --seconds 10 --out ${CMAKE_BINARY_DIR}/fuzz)
  set_tests_properties(documents_fuzz PROPERTIES LABELS fuzz)
  quenzo_heavy_test(documents_fuzz 600)
endif()
