# The one owner of Poppler's process-wide message function, shared by the
# PDF text reader and the page renderer.
pkg_check_modules(POPPLER_LOG REQUIRED IMPORTED_TARGET GLOBAL poppler-cpp)
add_library(quenzo_poppler_log STATIC ${CMAKE_CURRENT_LIST_DIR}/poppler_log.cpp)
target_include_directories(quenzo_poppler_log PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_poppler_log PRIVATE PkgConfig::POPPLER_LOG)
