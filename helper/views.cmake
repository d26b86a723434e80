# The preview picture cache names its files by a SHA-256 digest.
find_package(OpenSSL REQUIRED)
target_link_libraries(quenzo_helper_core PUBLIC OpenSSL::Crypto)
