# The HTTP client: libcurl built with OpenSSL, the program's one HTTP layer.
find_package(CURL REQUIRED)
add_library(quenzo_http STATIC ${CMAKE_CURRENT_LIST_DIR}/http.cpp)
target_include_directories(quenzo_http PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_http PUBLIC quenzo_base PRIVATE CURL::libcurl)
