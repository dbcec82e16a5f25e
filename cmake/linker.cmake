# The linker. Every test program links the whole back end, most of them with sanitizer runtimes and
# line tables: lld links one in about half GNU ld's processor time and a third of its wall time.
# VEXTRAL_LINKER picks one by its -fuse-ld= name; "default" keeps the compiler's own choice.
set(VEXTRAL_LINKER "lld" CACHE STRING "Linker passed as -fuse-ld= (lld, gold or default)")
if(NOT VEXTRAL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  # The one asked for, else gold (part of binutils), else the compiler's default.
  foreach(linker IN ITEMS ${VEXTRAL_LINKER} gold)
    string(MAKE_C_IDENTIFIER "VEXTRAL_CAN_LINK_WITH_${linker}" can_link)
    check_linker_flag(CXX "-fuse-ld=${linker}" ${can_link})
    if(${can_link})
      add_link_options("-fuse-ld=${linker}")
      break()
    endif()
    message(STATUS "The compiler cannot link with ${linker}")
  endforeach()
endif()
