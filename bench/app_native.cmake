# Thumbnails: a cache hit against two bare stat calls, and a cold thumbnail
# of a 12-megapixel JPEG against the thumbnailer program run by itself.
add_executable(app_native_bench ${CMAKE_CURRENT_LIST_DIR}/app_native_bench.cpp)
target_link_libraries(app_native_bench PRIVATE quenzo_app_native quenzo_image_fixtures)
