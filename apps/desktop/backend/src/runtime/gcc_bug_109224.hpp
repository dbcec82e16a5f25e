#pragma once

// GCC bug 109224 (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=109224): once g++ inlines the
// allocation of a coroutine frame, it pairs Asio's recycling frame allocator (its operator new)
// with the awaitable frame's sized operator delete, which is the matching one, and reports a false
// -Wmismatched-new-delete. Seen with g++ 12.2 (Debian 12) at -O1 and -O2 in the files where a
// task is created and its frame allocation inlined into the caller; which of them warn depends on
// the level. Such a file includes this header, which turns the warning off for the rest of that
// file, for g++ only.
//
// Removal: the check below stops the build on any g++ newer than 12. Whoever moves the compiler
// builds once without the pragma; if no file warns, this header and its includes go, else the
// version below goes up. (The bug was still open in 2025, with reports from g++ 15.)

#if defined(__GNUC__) && !defined(__clang__)
#if __GNUC__ > 12
#error "GCC bug 109224: check whether this g++ still needs runtime/gcc_bug_109224.hpp (see its comment)"
#endif
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
