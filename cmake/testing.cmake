# Tests that look for the game's process, or start processes under the game's names, take the
# CTest lock "game_process" and run each in a PID namespace of its own with its own /proc where the
# machine allows it: as root, else in an unprivileged user namespace that maps the user to itself,
# so file permissions mean inside what they mean outside. A game probe there sees the processes of
# the test's own world only, so a DayZ running elsewhere on the machine (or another test's fake
# game) cannot make a test see "DayZ is running". The namespace ends with its first process, taking
# everything the test started with it. VEXTRAL_GAME_PROBE_LAUNCHER is the command prefix for such
# tests, empty where the machine allows neither; vextral_add_gtest applies it to the executables
# that take the lock, an add_test(COMMAND ...) of such a test starts with it.
set(VEXTRAL_GAME_PROBE_LAUNCHER "")
if(VEXTRAL_BUILD_TESTS)
  foreach(candidate "unshare;--pid;--fork;--mount-proc"
                    "unshare;--user;--map-current-user;--pid;--fork;--mount-proc")
    execute_process(COMMAND ${candidate} true RESULT_VARIABLE own_namespace OUTPUT_QUIET ERROR_QUIET)
    if(own_namespace EQUAL 0)
      set(VEXTRAL_GAME_PROBE_LAUNCHER ${candidate} --kill-child)
      break()
    endif()
  endforeach()
  # The same prefix for a script that runs a test program itself (scripts/test's ThreadSanitizer stage).
  list(JOIN VEXTRAL_GAME_PROBE_LAUNCHER " " launcher_words)
  file(WRITE "${CMAKE_BINARY_DIR}/game-probe-launcher" "${launcher_words}\n")
  if(NOT VEXTRAL_GAME_PROBE_LAUNCHER)
    message(WARNING "The tests that look for the game run without a PID namespace of their own: a game "
                    "process running elsewhere on this machine can fail them.")
  endif()
endif()

# vextral_unity(target): with VEXTRAL_UNITY_TESTS, a test program's files compile
# VEXTRAL_UNITY_BATCH at a time in one unit, which parses the shared headers and instantiates the
# shared templates once per batch instead of once per file: the test programs' build takes about
# half the processor time. A name one file keeps to itself (anonymous namespace, static, a macro,
# a using-directive) is seen by the files after it in its batch; scripts/check-unity fails where
# another file of the batch uses such a name, so no call can silently pick another function.
set(VEXTRAL_UNITY_BATCH 8 CACHE STRING "With VEXTRAL_UNITY_TESTS: how many of a test program's files share a unit")
function(vextral_unity target)
  if(NOT VEXTRAL_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEXTRAL_UNITY_BATCH})
  # GCC warns of a type from an anonymous namespace inside a class defined outside the main file
  # (here a header's coroutine frame holding a test's lambda) because a header normally reaches
  # several units; a unity unit's "main file" is the generated list of includes, each test file
  # still lands in one unit only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# vextral_add_gtest(name LABEL unit|integration [TIMEOUT s] [RESOURCE_LOCK name] SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes a CTest test carrying the label. Tests that
# share a RESOURCE_LOCK name never run at the same time under ctest -j; those of the lock
# "game_process" run in a PID namespace of their own (above). A unit test is left out
# while VEXTRAL_BUILD_UNIT_TESTS is off.
function(vextral_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(T_LABEL STREQUAL "unit" AND NOT VEXTRAL_BUILD_UNIT_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main vextral_warnings)
  # Test code checks behaviour, not speed: at -O0 these coroutine-heavy files compile in a third of
  # the time of -O2. The code under test keeps the build's own optimisation.
  target_compile_options(${name} PRIVATE -O0)
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  vextral_unity(${name})
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # gtest_discover_tests runs the test cases, and lists them, through the emulator.
  if(T_RESOURCE_LOCK STREQUAL "game_process" AND VEXTRAL_GAME_PROBE_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VEXTRAL_GAME_PROBE_LAUNCHER}")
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

# vextral_add_benchmark(name SMOKE regex SOURCES ... LIBS ...): a Google Benchmark executable built
# with the project. CTest runs it once as the test `<name>.smoke` (label `bench`) on the benchmarks
# SMOKE matches, each family at its smallest size, for as few iterations as the benchmark allows,
# so that a benchmark that crashes or reports an error fails the run; no time is judged there.
function(vextral_add_benchmark name)
  cmake_parse_arguments(B "" "SMOKE" "SOURCES;LIBS" ${ARGN})
  if(NOT VEXTRAL_BUILD_BENCHMARKS)
    return()
  endif()
  if(NOT B_SMOKE)
    message(FATAL_ERROR "vextral_add_benchmark(${name}): SMOKE must select the benchmarks' smallest sizes")
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark vextral_warnings)
  add_test(NAME ${name}.smoke COMMAND ${name} "--benchmark_filter=${B_SMOKE}" --benchmark_min_time=0.000001)
  # Google Benchmark 1.7 exits with 0 after a benchmark's SkipWithError and after a filter that
  # matches nothing: their messages decide.
  set_tests_properties(${name}.smoke PROPERTIES LABELS bench TIMEOUT 180
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED;Failed to match any benchmarks")
endfunction()
