# The whole program end to end: the real quenzo and quenzo-helper on the
# tiny model under Xvfb and a private session bus, through WebKitWebDriver;
# screenshots land in the build folder's screenshots/e2e/.
find_program(XVFB_RUN xvfb-run REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
# The suites, a new user's first run through the real pages, the pages
# at a real collection's size and in a small window, quitting with work
# in flight, and results filling in during the first pass.
foreach(suite app_end_to_end:app_test app_first_run:first_run_test app_page_sizes:page_sizes_test
              app_narrow:narrow_test app_quit:quit_test app_first_pass:first_pass_test)
  string(REPLACE ":" ";" parts ${suite})
  list(GET parts 0 name)
  list(GET parts 1 script)
  add_test(NAME ${name}
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${DBUS_RUN_SESSION} --
            /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e/${script}.py $<TARGET_FILE:quenzo>
            $<TARGET_FILE:make-sample-files> $<TARGET_FILE:make-tiny-models> ${CMAKE_BINARY_DIR}/screenshots/e2e)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1;GGML_NO_BACKTRACE=1")
  quenzo_heavy_test(${name} 900)
endforeach()
