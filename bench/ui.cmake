# The page's map in headless chromium: run build/bin/ui_map_bench.
if(QUENZO_NODE)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/ui_map_bench CONTENT
"#!/bin/sh
exec ${QUENZO_NODE} ${CMAKE_CURRENT_LIST_DIR}/ui/map_bench.mjs \"$@\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
