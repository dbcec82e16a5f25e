# Run by vextral_embed_file at build time: cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<header>
#   -DFUNCTION=<name> -P embed_file.cmake
# Writes OUTPUT, a C++ source defining `std::string_view vextral::desktop::<name>()`, declared in
# HEADER, that gives the bytes of INPUT.
cmake_path(GET INPUT FILENAME name)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Generated from ${name}.\n#include \"${HEADER}\"\n"
  "namespace vextral::desktop {\nnamespace {\nconstexpr unsigned char bytes[] = {${bytes}};\n}\n"
  "std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(bytes), sizeof(bytes)}; }\n"
  "} // namespace vextral::desktop\n")
