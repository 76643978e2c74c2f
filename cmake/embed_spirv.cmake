# Writes one SPIR-V binary as a C++ source holding its 32-bit words.
# Usage: cmake -DSPV=<file.spv> -DOUT=<file.cpp> -DNAME=<array name> -P embed_spirv.cmake
file(READ "${SPV}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
math(EXPR rest "${bytes} % 4")
if(bytes EQUAL 0 OR NOT rest EQUAL 0)
  message(FATAL_ERROR "${SPV}: not a SPIR-V module (${bytes} bytes)")
endif()
# SPIR-V from glslang is little-endian: each group of four bytes is one word, low byte first.
set(byte "([0-9a-f][0-9a-f])")
string(REGEX REPLACE "${byte}${byte}${byte}${byte}" "0x\\4\\3\\2\\1u," words "${hex}")
if(NOT words MATCHES "^0x07230203u,")
  message(FATAL_ERROR "${SPV}: SPIR-V magic number missing")
endif()
string(REGEX REPLACE "((0x[0-9a-f]+u,){8})" "\\1\n    " words "${words}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${SPV}; do not edit.\n"
  "#include \"tensor/gpu_shaders.h\"\n\n"
  "namespace quorvel::gpu_shaders {\n\n"
  "extern const uint32_t ${NAME}[] = {\n    ${words}\n};\n"
  "extern const size_t ${NAME}_size = sizeof(${NAME});\n\n"
  "}  // namespace quorvel::gpu_shaders\n")
file(RENAME "${OUT}.tmp" "${OUT}")
