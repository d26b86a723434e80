quenzo_add_test(config_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/settings/paths_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/settings/config_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/settings/config_check_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/settings/speed_test.cpp
  LIBS quenzo_settings)
