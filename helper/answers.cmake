# The written answers run the answers kit's language-model program as a child
# process and clean its text output.
target_link_libraries(quenzo_helper_core PUBLIC quenzo_process quenzo_text)
