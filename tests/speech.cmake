# The speech pass (real ffmpeg, a stand-in speech program, and the real one
# when a model file is given) and the speed test (the tiny model files).
quenzo_add_test(helper_speech_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/speech/transcript_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/helper/speech/pass_test.cpp
  LIBS quenzo_helper_core quenzo_media_fixtures)

quenzo_add_test(helper_speed_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helper/speed/speed_test_test.cpp
  LIBS quenzo_helper_core quenzo_process quenzo_tiny_models)
add_dependencies(helper_speed_test quenzo-helper)
target_compile_definitions(helper_speed_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
