# Data home and paths, the settings record and the measured-speed record, read
# all or nothing through nlohmann-json's event interface (its DOM parser would
# hide a duplicate key and skip a byte order mark).
add_library(quenzo_config STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/paths.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/record_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/speed.cpp)
target_include_directories(quenzo_config PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_config PUBLIC quenzo_base nlohmann_json::nlohmann_json)
