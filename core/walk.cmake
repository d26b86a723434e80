# The folder walk, the single-path check of touch runs and the file rules they
# share. ICU supplies the full lower-case mapping of names; oneTBB reads the
# details of a large folder's files on several threads.
add_library(quenzo_walk STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/rules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/walk.cpp)
target_include_directories(quenzo_walk PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_walk PUBLIC quenzo_base quenzo_config quenzo_text ICU::uc TBB::tbb)
