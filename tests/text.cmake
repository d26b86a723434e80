quenzo_add_test(text_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/text/utf8_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/text/text_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/core/text/path_json_test.cpp
  LIBS quenzo_text)
