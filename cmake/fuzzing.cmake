# libFuzzer targets, built only in a clang build (scripts/fuzz configures one).
#
# Workaround: libstdc++ 12 hides <expected> unless __cpp_concepts >= 202002L, and clang 16 still
# reports 201907L although it implements what <expected> needs (conditionally trivial special
# members, P0848). Remove once the fuzz build uses a clang that reports 202002L (clang 19+).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VEXTRAL_BUILD_FUZZERS needs clang")
endif()
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# vextral_add_fuzzer(name source... LIBS lib... CORPUS dir [SECONDS n])
# SECONDS is how long scripts/fuzz runs the target (default 15).
function(vextral_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS} vextral_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY VEXTRAL_FUZZERS "${name}|${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}|${F_SECONDS}")
endfunction()

# Called once at the end of the top-level list: one target that builds every fuzzer, and the list
# scripts/fuzz reads (name|seed corpus folder|seconds per line).
function(vextral_finish_fuzzers)
  get_property(entries GLOBAL PROPERTY VEXTRAL_FUZZERS)
  set(names "")
  set(text "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 n)
    list(APPEND names ${n})
    string(APPEND text "${entry}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}")
  add_custom_target(vextral_fuzzers)
  if(names)
    add_dependencies(vextral_fuzzers ${names})
  endif()
endfunction()
