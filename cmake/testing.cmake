# vextral_add_gtest(name LABEL unit|integration [TIMEOUT s] [RESOURCE_LOCK name] SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes a CTest test carrying the label. Tests that
# share a RESOURCE_LOCK name never run at the same time under ctest -j.
function(vextral_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main vextral_warnings)
  # Test code checks behaviour, not speed: at -O0 these coroutine-heavy files compile in a third of
  # the time of -O2. The code under test keeps the build's own optimisation.
  target_compile_options(${name} PRIVATE -O0)
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 120)
  if(T_LABEL STREQUAL "unit")
    set_property(GLOBAL APPEND PROPERTY VEXTRAL_UNIT_TEST_TARGETS ${name})
  endif()
endfunction()

# vextral_unit_tests: builds only what `ctest -L unit` runs, for the sanitizer pass.
function(vextral_finish_unit_tests)
  get_property(targets GLOBAL PROPERTY VEXTRAL_UNIT_TEST_TARGETS)
  if(targets)
    add_custom_target(vextral_unit_tests)
    add_dependencies(vextral_unit_tests ${targets})
  endif()
endfunction()

# vextral_add_benchmark(name SOURCES ... LIBS ...): built with the project, never run by CTest.
function(vextral_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VEXTRAL_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark vextral_warnings)
endfunction()
