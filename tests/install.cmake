# `cmake --install` into a fresh prefix: the layout, the desktop entry and
# metainfo through their validators, the icons, and the installed worker
# finding its libraries and back-ends (a speed check on the tiny model).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(APPSTREAMCLI appstreamcli REQUIRED)
add_test(NAME installed_tree
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/app/desktop/install_test.py
          ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} $<TARGET_FILE:make-tiny-models>)
set_tests_properties(installed_tree PROPERTIES ENVIRONMENT "GGML_NO_BACKTRACE=1")
quenzo_heavy_test(installed_tree 600)
