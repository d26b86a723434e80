# Audio and video through ffprobe and ffmpeg run as child processes: probing,
# frames, sound windows.
add_library(quenzo_media STATIC
  ${CMAKE_CURRENT_LIST_DIR}/media_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_sound.cpp)
target_include_directories(quenzo_media PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_media PUBLIC quenzo_base quenzo_process quenzo_config
  nlohmann_json::nlohmann_json)
