# The request server: the worker state makes the face tables, the example
# search reads pictures, recordings and videos, request lines are UTF-8.
target_link_libraries(quenzo_helper_core PUBLIC quenzo_faces quenzo_images quenzo_media quenzo_text)
