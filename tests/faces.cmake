# Faces: detection arithmetic, model loading and find_faces on tiny ONNX
# networks made by quenzo_onnx_fixtures, the face tables and crops; the HTTP
# layer against our own threaded server on 127.0.0.1 (quenzo_http_fixtures).
# ONNX's imported targets belong to the folder that found them: find again.
find_package(Protobuf REQUIRED)
find_package(ONNX CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(quenzo_onnx_fixtures STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/onnx_maker.cpp)
target_include_directories(quenzo_onnx_fixtures PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_onnx_fixtures PRIVATE onnx_proto)

quenzo_add_test(faces_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_math_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/onnx_graph_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_models_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/find_faces_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/real_models_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_tables_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_crop_test.cpp
  LIBS quenzo_faces quenzo_onnx_fixtures quenzo_image_fixtures onnx_proto OpenSSL::Crypto Threads::Threads)

add_library(quenzo_http_fixtures STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/http_server.cpp)
target_include_directories(quenzo_http_fixtures PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_http_fixtures PUBLIC Threads::Threads)

quenzo_add_test(http_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform/http/http_test.cpp
  LIBS quenzo_http quenzo_http_fixtures Threads::Threads)

# The scan pass, likeness, the model download and the rescan of changed
# pictures, on real SQLite files, tiny networks and the local test hub.
quenzo_add_test(face_pass_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_scan_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_download_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faces/face_rescan_test.cpp
  LIBS quenzo_faces quenzo_onnx_fixtures quenzo_image_fixtures quenzo_http_fixtures OpenSSL::Crypto Threads::Threads)

# The faces ops and the faces command's text, through route_faces_op.
quenzo_add_test(faces_ops_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/helper/faces/faces_ops_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/helper/faces/faces_command_test.cpp
  LIBS quenzo_helper_core quenzo_process quenzo_onnx_fixtures quenzo_image_fixtures quenzo_http_fixtures
       Threads::Threads)
add_dependencies(faces_ops_test quenzo-helper)
target_compile_definitions(faces_ops_test PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
