# The tree as a whole: the layers the README's Layout list gives hold in the
# sources' includes.
add_test(NAME layers COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/layout/layers_test.py ${QUENZO_ROOT})
