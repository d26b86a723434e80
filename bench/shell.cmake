# The desktop shell's start, bridge round trips and memory, through the real
# program under Xvfb: run build/bin/shell_bench.
if(TARGET quenzo)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/shell_bench CONTENT
"#!/bin/sh
exec xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session -- /usr/bin/python3 \\
  ${CMAKE_CURRENT_LIST_DIR}/shell_bench.py $<TARGET_FILE:quenzo> \"$@\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
