# The Linux layers for pictures and pages: PDF page rendering over Poppler,
# the fallback picture decoder over libheif and libjpeg's scaled decoding,
# and OCR over Tesseract (loaded at run time, so only its headers are
# needed here).
pkg_check_modules(IMAGING_HEIF REQUIRED IMPORTED_TARGET GLOBAL libheif)
pkg_check_modules(IMAGING_POPPLER REQUIRED IMPORTED_TARGET GLOBAL poppler-cpp)
pkg_check_modules(IMAGING_TESSERACT REQUIRED tesseract)

add_library(quenzo_imaging STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_pixels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fallback_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ocr.cpp)
target_include_directories(quenzo_imaging PUBLIC ${QUENZO_ROOT})
target_include_directories(quenzo_imaging SYSTEM PRIVATE ${IMAGING_TESSERACT_INCLUDE_DIRS})
target_link_libraries(quenzo_imaging
  PUBLIC quenzo_base quenzo_image_codecs quenzo_poppler_log
  PRIVATE PkgConfig::IMAGING_HEIF PkgConfig::IMAGING_POPPLER ${CMAKE_DL_LIBS})
