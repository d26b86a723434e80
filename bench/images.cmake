# load_image of large JPEGs against libjpeg-turbo's own scaled decode.
add_executable(images_bench ${CMAKE_CURRENT_LIST_DIR}/images_bench.cpp)
target_link_libraries(images_bench PRIVATE quenzo_pictures PkgConfig::IMAGES_JPEG)
