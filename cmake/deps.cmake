# The pinned third-party builds that scripts/deps makes once per machine, and
# where they are: the deps cache is $QUENZO_DEPS at configure time, else
# /var/cache/quenzo-deps. Worked out again at every configure, so a changed
# QUENZO_DEPS takes effect in an existing build folder; a path given with
# -DQUENZO_LLAMA_DIR or -DQUENZO_WHISPER_CLI still wins.
# Sets QUENZO_DEPS_ROOT and QUENZO_PIN_<name> (the version) for each line of
# scripts/deps/pins.txt.
file(STRINGS ${QUENZO_ROOT}/scripts/deps/pins.txt quenzo_pins REGEX "^[a-z]")
foreach(line IN LISTS quenzo_pins)
  string(REGEX REPLACE " +" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 2 version)
  set(QUENZO_PIN_${name} ${version})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUENZO_ROOT}/scripts/deps/pins.txt)

if(DEFINED ENV{QUENZO_DEPS} AND NOT "$ENV{QUENZO_DEPS}" STREQUAL "")
  set(QUENZO_DEPS_ROOT "$ENV{QUENZO_DEPS}")
else()
  set(QUENZO_DEPS_ROOT /var/cache/quenzo-deps)
endif()
