# The faces ops and command: the face library and, for the model download,
# the HTTP layer.
target_link_libraries(quenzo_helper_core PUBLIC quenzo_faces quenzo_http)
