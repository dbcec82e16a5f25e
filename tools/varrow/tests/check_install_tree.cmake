# Installs the whole project into PREFIX and checks that the tree holds varrow and nothing of the
# stand-in Steam library that the tests build.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
if(NOT EXISTS "${PREFIX}/bin/varrow")
  message(FATAL_ERROR "the install tree lacks bin/varrow")
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(file IN LISTS installed)
  if(file MATCHES "steam_api|stand_in")
    message(FATAL_ERROR "the install tree holds test-only file ${file}")
  endif()
endforeach()
message(STATUS "install tree: ${installed}")
