# Installs the whole project into PREFIX and checks that the tree holds varrow where VARROW says
# (the version folder beside the desktop program, or bin/ for the helper alone) and nothing of the
# stand-in Steam library that the tests build.
# The user's folders point into PREFIX, so an install that registers the link scheme stays there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "HOME=${PREFIX}/home" "XDG_DATA_HOME=${PREFIX}/home/.local/share"
    "XDG_CONFIG_HOME=${PREFIX}/home/.config" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
if(NOT EXISTS "${PREFIX}/${VARROW}")
  message(FATAL_ERROR "the install tree lacks ${VARROW}")
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(file IN LISTS installed)
  if(file MATCHES "steam_api|stand_in")
    message(FATAL_ERROR "the install tree holds test-only file ${file}")
  endif()
endforeach()
message(STATUS "install tree: ${installed}")
