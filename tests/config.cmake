quenzo_add_test(config_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/paths_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/config_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/speed_test.cpp
  LIBS quenzo_config)
