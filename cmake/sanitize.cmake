# Build type "Sanitize": AddressSanitizer and UndefinedBehaviorSanitizer, for the unit tests.
# -O0: the sanitizer pass checks behaviour, not speed, and compiles in half the time of -O1.
# -g1: line tables are all a sanitizer's report reads.
set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_SANITIZE "${CMAKE_CXX_FLAGS_SANITIZE}" CACHE STRING "" FORCE)
# -no-pie: a test program starts once per test case, and linked position-independent it spends half a
# second of processor at each start relocating its 2.4 million addresses (measured: 1.10 CPU-s a start,
# 0.64 at a fixed address); AddressSanitizer supports both layouts.
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined -no-pie" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# Build type "Tsan": ThreadSanitizer, for the tests of dispatch, the catalog and the record files
# (scripts/test builds and runs only those). -O1 as the sanitizer's manual advises; -g1 for the
# report's lines. BOOST_ASIO_DISABLE_STD_ATOMIC: Boost.Asio 1.81 (Debian 12's) drops the last
# reference of a type-erased executor with a release decrement and an acquire fence, which the
# sanitizer does not model (GCC bug 97868), so every task would report a false race; without
# std::atomic its counts are acquire-release operations the sanitizer sees, and nothing has to be
# suppressed, whose matching would stall a test for a second. Remove it once Asio annotates that fence.
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread -DBOOST_ASIO_DISABLE_STD_ATOMIC"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "${CMAKE_CXX_FLAGS_TSAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
