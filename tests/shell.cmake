# The local-file server without a display: the real FileServer on a thread,
# raw loopback clients, and the process's own descriptor limit and memory.
quenzo_add_test(app_file_server_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/shell/file_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/raw_client.cpp
  LIBS quenzo_app_shell)

# The real quenzo under Xvfb with a private session bus, driven through
# WebKitWebDriver by a small W3C client in Python; screenshots of both
# windows land in the build folder's screenshots/.
find_program(XVFB_RUN xvfb-run REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
find_program(XDOTOOL xdotool REQUIRED)
# Debian's own Python, which has gi and dbus (another python3 may come
# first on PATH).
set(QUENZO_SYSTEM_PYTHON /usr/bin/python3)
set(shell_tests ${CMAKE_CURRENT_LIST_DIR}/app/shell)
add_test(NAME shell_windows
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${DBUS_RUN_SESSION} --
          ${QUENZO_SYSTEM_PYTHON} ${shell_tests}/shell_test.py $<TARGET_FILE:quenzo>
          ${CMAKE_BINARY_DIR}/screenshots)
# The pages when their web process ends (quenzo started by the test and
# reached through the driver's --target).
add_test(NAME shell_crash
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${DBUS_RUN_SESSION} --
          ${QUENZO_SYSTEM_PYTHON} ${shell_tests}/crash_test.py $<TARGET_FILE:quenzo>
          ${CMAKE_BINARY_DIR}/screenshots)
# The tray through a fake tray host on the private bus.
add_test(NAME shell_tray
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${DBUS_RUN_SESSION} --
          ${QUENZO_SYSTEM_PYTHON} ${shell_tests}/tray_test.py $<TARGET_FILE:quenzo>)
set_tests_properties(shell_tray shell_crash PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1")
set_tests_properties(shell_windows PROPERTIES
  ENVIRONMENT "NO_AT_BRIDGE=1;QUENZO_TEST_BIN=${CMAKE_BINARY_DIR}/bin")
quenzo_heavy_test(shell_tray 600)
quenzo_heavy_test(shell_windows 600)
quenzo_heavy_test(shell_crash 600)
