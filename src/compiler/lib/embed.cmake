# Writes the library source IN as a C++ string constant into OUT.
file(READ "${IN}" text)
string(FIND "${text}" ")RF2LIB\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from src/compiler/lib/library.ref at build time.\n#pragma once\ninline constexpr char kLibraryText[] = R\"RF2LIB(${text})RF2LIB\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
