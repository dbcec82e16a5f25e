# Writes the C++ header that carries the public key of the end-to-end update test's key pair:
#   cmake -DKEY=<minisign public key file> -DOUT=<header> -P update_e2e_key.cmake
execute_process(COMMAND base64 -w0 "${KEY}" OUTPUT_VARIABLE encoded RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT encoded MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "could not read the public key ${KEY}")
endif()
file(WRITE "${OUT}" "// Generated from ${KEY} for this build folder. Do not edit.\n#pragma once\n\n"
  "inline constexpr const char* update_e2e_public_key = \"${encoded}\";\n")
