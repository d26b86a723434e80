# Pictures, PDF page rendering, the fallback decoder and OCR, on fixtures made
# by quenzo_image_fixtures with the same libraries the readers use.
pkg_check_modules(FIXTURES_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo cairo-pdf)
pkg_check_modules(FIXTURES_WEBPMUX REQUIRED IMPORTED_TARGET GLOBAL libwebp libwebpmux)
find_package(GIF 5 REQUIRED)
find_package(ZLIB REQUIRED)

add_library(quenzo_image_fixtures STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/image_maker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/image_maker_pages.cpp)
target_include_directories(quenzo_image_fixtures PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_image_fixtures
  PUBLIC quenzo_base
  PRIVATE PkgConfig::IMAGES_JPEG PkgConfig::IMAGES_PNG PkgConfig::IMAGES_TIFF
    PkgConfig::IMAGES_EXIV2 PkgConfig::IMAGING_HEIF PkgConfig::FIXTURES_CAIRO
    PkgConfig::FIXTURES_WEBPMUX GIF::GIF)

quenzo_add_test(images_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/pictures_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/formats_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/hostile_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/exif_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/base/pixels_test.cpp
  LIBS quenzo_pictures quenzo_image_fixtures ZLIB::ZLIB)

quenzo_add_test(imaging_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/imaging/pdf_render_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/fallback_test.cpp
  LIBS quenzo_pictures quenzo_image_fixtures)

quenzo_add_test(ocr_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/readers/pictures/ocr_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/imaging/ocr_test.cpp
  LIBS quenzo_pictures quenzo_image_fixtures Threads::Threads)

# The picture and PDF fuzz targets, about 10 s each, when clang++ is there
# (scripts/fuzz-images.sh builds them itself with libFuzzer).
find_program(QUENZO_CLANGXX clang++)
if(QUENZO_CLANGXX)
  add_test(NAME images_fuzz
    COMMAND bash ${QUENZO_ROOT}/scripts/fuzz-images.sh --seconds 10 --out ${CMAKE_BINARY_DIR}/fuzz-images)
  quenzo_heavy_test(images_fuzz 900)
  set_tests_properties(images_fuzz PROPERTIES LABELS fuzz
    ENVIRONMENT "CLANGXX=${QUENZO_CLANGXX}")
endif()
