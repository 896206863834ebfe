# Writes docs/refal2.md (IN) as a C++ string constant into OUT: the server's
# hover texts of the built-ins, the library and the directives are its tables.
file(READ "${IN}" text)
string(FIND "${text}" ")RF2DOC\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from docs/refal2.md at build time.\n#pragma once\ninline constexpr char kRefal2Doc[] = R\"RF2DOC(${text})RF2DOC\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
