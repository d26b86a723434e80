# Pictures: the built-in decoders (libjpeg-turbo, libpng, giflib, libwebp,
# libtiff, stb_image for BMP), EXIF through Exiv2, the pixel operations and
# JPEG encoding (quenzo_image_codecs); picture loading with its fallback and
# OCR on top (quenzo_images). The platform layers they call live in
# platform/imaging.cmake.
pkg_check_modules(IMAGES_JPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(IMAGES_PNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
pkg_check_modules(IMAGES_WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp libwebpdemux)
pkg_check_modules(IMAGES_TIFF REQUIRED IMPORTED_TARGET GLOBAL libtiff-4)
pkg_check_modules(IMAGES_EXIV2 REQUIRED IMPORTED_TARGET GLOBAL exiv2)
pkg_check_modules(IMAGES_STB REQUIRED IMPORTED_TARGET GLOBAL stb)
find_package(GIF 5 REQUIRED)

add_library(quenzo_image_codecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/images_pixels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_jpeg_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_gif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_webp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_tiff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/images_exif.cpp)
target_include_directories(quenzo_image_codecs PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_image_codecs
  PUBLIC quenzo_base nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::IMAGES_JPEG PkgConfig::IMAGES_PNG PkgConfig::IMAGES_WEBP
    PkgConfig::IMAGES_TIFF PkgConfig::IMAGES_EXIV2 PkgConfig::IMAGES_STB GIF::GIF)

add_library(quenzo_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ocr.cpp)
target_include_directories(quenzo_images PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_images PUBLIC quenzo_image_codecs quenzo_imaging quenzo_text)
