# Recordings and videos as segments: sound windows, kept video frames and the
# tags, embedded by the engine; the index job and file result records.
add_library(quenzo_recordings STATIC ${CMAKE_CURRENT_LIST_DIR}/recordings.cpp)
target_include_directories(quenzo_recordings PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_recordings PUBLIC
  quenzo_base quenzo_media quenzo_embed quenzo_store nlohmann_json::nlohmann_json)
