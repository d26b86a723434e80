# Document readers: office files (ZIP + our own XML event reader), HTML, RTF,
# plain text with encoding guessing, and PDF text through Poppler.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)

add_library(quenzo_documents STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xml_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/html_rtf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_xml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_sheets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_slides.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_text.cpp)
target_include_directories(quenzo_documents PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_documents
  PUBLIC quenzo_base quenzo_text quenzo_poppler_log
  PRIVATE PkgConfig::LIBZIP PkgConfig::POPPLER_CPP)
