# Saving and applying settings: the grant check, the comparisons, the door
# token, the autostart entry, apply_settings and set_config, with the fake
# worker serving.
quenzo_add_test(app_settings_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app/core/asset_grants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/settings/settings_parts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/settings/apply_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/settings/set_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/raw_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/children.cpp
  LIBS quenzo_app_settings)
add_dependencies(app_settings_test quenzo-fake-worker)
target_compile_definitions(app_settings_test PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:quenzo-fake-worker>")
