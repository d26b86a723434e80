# The desktop side of opening results and files: the viewer tables, fake
# viewers made default through mimeapps.list, thumbnails through the real
# thumbnailers, examples, suggested folders and OCR languages (no display);
# reveal on a private session bus; the GTK pickers and clipboard under Xvfb;
# a saved example searched by through the real worker.
pkg_check_modules(NATIVE_TEST_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0 gdk-pixbuf-2.0)
set(native_tests ${CMAKE_CURRENT_LIST_DIR}/app/native)

# The home must be set before main: the object is linked in whole.
quenzo_add_test(app_native_test
  SOURCES
    ${native_tests}/native_home.cpp
    ${native_tests}/viewers_test.cpp
    ${native_tests}/open_files_test.cpp
    ${native_tests}/thumbnails_test.cpp
    ${native_tests}/examples_test.cpp
    ${native_tests}/suggested_folders_test.cpp
  LIBS quenzo_app_native quenzo_app_table quenzo_image_fixtures quenzo_media_fixtures quenzo_doc_fixtures PkgConfig::NATIVE_TEST_GIO)

find_program(NATIVE_DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_executable(app_native_bus_test ${native_tests}/native_home.cpp ${native_tests}/reveal_test.cpp)
target_link_libraries(app_native_bus_test PRIVATE quenzo_app_native quenzo_testing PkgConfig::NATIVE_TEST_GIO
  GTest::gtest GTest::gtest_main)
add_test(NAME app_native_reveal COMMAND ${NATIVE_DBUS_RUN_SESSION} -- $<TARGET_FILE:app_native_bus_test>)

find_program(NATIVE_XVFB_RUN xvfb-run REQUIRED)
find_program(NATIVE_XCLIP xclip REQUIRED)
add_executable(app_native_gtk_test ${native_tests}/desktop_dialogs_test.cpp)
target_link_libraries(app_native_gtk_test PRIVATE quenzo_app_shell quenzo_testing GTest::gtest GTest::gtest_main)
add_test(NAME app_native_dialogs
  COMMAND ${NATIVE_XVFB_RUN} -a -s "-screen 0 1024x768x24" ${NATIVE_DBUS_RUN_SESSION} --
          $<TARGET_FILE:app_native_gtk_test>)
set_tests_properties(app_native_dialogs PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1;GTK_USE_PORTAL=0")
quenzo_heavy_test(app_native_dialogs 300)

quenzo_add_test(app_native_worker_test
  SOURCES
    ${native_tests}/example_search_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_app_table quenzo_store quenzo_embed quenzo_tiny_models quenzo_image_fixtures)
add_dependencies(app_native_worker_test quenzo-helper quenzo-fake-worker)
target_compile_definitions(app_native_worker_test PRIVATE
  FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>"
  QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
