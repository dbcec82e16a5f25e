# Build type "Sanitize": AddressSanitizer and UndefinedBehaviorSanitizer, for the unit tests.
# -O0: the sanitizer pass checks behaviour, not speed, and compiles in half the time of -O1.
# -g1: line tables are all a sanitizer's report reads.
set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_SANITIZE "${CMAKE_CXX_FLAGS_SANITIZE}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# Build type "Tsan": ThreadSanitizer, for the tests of dispatch, the catalog and the record files
# (scripts/test builds and runs only those). -O1 as the sanitizer's manual advises; -g1 for the
# report's lines. -Wno-tsan: Boost.Asio's fenced blocks warn that the sanitizer ignores fences
# (their reference counts' false reports are suppressed in scripts/tsan-suppressions.txt).
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread -Wno-tsan" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "${CMAKE_CXX_FLAGS_TSAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
