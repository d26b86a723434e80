# The web page: pure helpers under node, the page itself in headless
# chromium through playwright-core (scripts/deps/playwright.sh installs it),
# and the command table read against the page's shared command shapes.
find_program(QUENZO_NODE node REQUIRED)
set(QUENZO_UI_TESTS ${CMAKE_CURRENT_LIST_DIR}/ui)
set(QUENZO_UI_ENV "QUENZO_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots/ui")

add_test(NAME ui_pure COMMAND ${QUENZO_NODE} --test ${QUENZO_UI_TESTS}/pure/)
set_tests_properties(ui_pure PROPERTIES ENVIRONMENT "${QUENZO_UI_ENV}")
file(GLOB ui_page_tests CONFIGURE_DEPENDS ${QUENZO_UI_TESTS}/page/*.test.mjs)
foreach(t ${ui_page_tests})
  get_filename_component(n ${t} NAME_WE)
  add_test(NAME ui_page_${n} COMMAND ${QUENZO_NODE} --test --test-concurrency=1 ${t})
  set_tests_properties(ui_page_${n} PROPERTIES ENVIRONMENT "${QUENZO_UI_ENV}")
  quenzo_heavy_test(ui_page_${n} 900)
endforeach()
# The backdrop's own tests draw WebGL2 on the CPU (SwiftShader): alone, so
# a small machine's other tests do not starve it.
if(TEST ui_page_backdrop)
  set_tests_properties(ui_page_backdrop PROPERTIES RUN_SERIAL TRUE)
endif()

quenzo_add_test(app_table_shapes_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/table/command_shapes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_table)
add_dependencies(app_table_shapes_test quenzo-fake-worker)
target_compile_definitions(app_table_shapes_test PRIVATE
  FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>"
  QUENZO_SHAPES_PATH="${QUENZO_UI_TESTS}/shapes/commands.json")
