# Warnings for every target of the project; third-party headers come in as system includes.
add_library(vextral_warnings INTERFACE)
target_compile_options(vextral_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(VEXTRAL_WARNINGS_AS_ERRORS)
  target_compile_options(vextral_warnings INTERFACE -Werror)
endif()
