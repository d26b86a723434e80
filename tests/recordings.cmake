# Recordings and videos read into segments by the real engine on the tiny
# models, on media made by quenzo_media_fixtures and stand-in tools.
quenzo_add_test(recordings_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/core/index/recordings_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/embed/tiny_engine.cpp
  LIBS quenzo_index quenzo_media_fixtures quenzo_tiny_models)
