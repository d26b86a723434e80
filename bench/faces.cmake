# Face detection and description per picture on the tiny test networks (the
# fixture maker lives with the tests, so this needs them built).
add_executable(faces_bench ${CMAKE_CURRENT_LIST_DIR}/faces_bench.cpp)
target_link_libraries(faces_bench PRIVATE quenzo_faces quenzo_onnx_fixtures quenzo_testing Threads::Threads)

# The whole face scan pass and its detection stage over generated JPEG files.
add_executable(face_pass_bench ${CMAKE_CURRENT_LIST_DIR}/face_pass_bench.cpp)
target_link_libraries(face_pass_bench PRIVATE quenzo_faces quenzo_pictures quenzo_onnx_fixtures quenzo_testing Threads::Threads)
