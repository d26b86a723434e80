# make-sample-files writes the sample run's picture, screenshot, PDF, Word
# document and recording (scripts/sample.sh).
add_executable(make-sample-files ${CMAKE_CURRENT_SOURCE_DIR}/support/make_sample_files.cpp)
target_link_libraries(make-sample-files PRIVATE
  quenzo_image_fixtures quenzo_media_fixtures quenzo_doc_fixtures)
