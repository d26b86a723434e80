# What the pages cost at rest and what that costs every command, through the
# real quenzo and worker under Xvfb: run build/bin/rest_bench.
if(TARGET quenzo)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/rest_bench CONTENT
"#!/bin/sh
exec xvfb-run -a -s '-screen 0 1280x800x24' dbus-run-session -- /usr/bin/python3 \\
  ${CMAKE_CURRENT_LIST_DIR}/rest_bench.py $<TARGET_FILE:quenzo> $<TARGET_FILE:make-sample-files> \\
  $<TARGET_FILE:make-tiny-models> \"$@\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
