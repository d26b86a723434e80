# Text functions shared by indexing, the store and search: UTF-8 decoding,
# folding, chunking, excerpts, stemming. ICU supplies the Unicode data.
add_library(quenzo_text STATIC utf8.cpp text.cpp)
target_include_directories(quenzo_text PUBLIC ${QUENZO_ROOT})
target_link_libraries(quenzo_text PUBLIC quenzo_base ICU::uc ICU::i18n)
