# Keeps the floor plan of docs/architecture.md: every folder of src/ includes
# only folders on a floor below its own, and folders on one floor include
# none of each other. Reads the #include "..." lines of src/, tools/ and fuzz/.
#   cmake -DROOT=<checkout> -P cmake/check_layers.cmake
# Exits with an error naming every include that breaks the plan.

# The floors, bottom first. A folder missing here is an error, so that a new
# folder gets its floor when it is made.
set(floor_isa 0)
set(floor_machine 1)
set(floor_asm 1)
set(floor_srcmap 1)
set(floor_compiler 2)
set(floor_builtins 2)
set(floor_match 3)
set(floor_lsp 3)
set(floor_construct 3)
set(floor_engine 4)
set(floor_debug 5)
set(floor_startup 6)
set(floor_tools 7)
set(floor_fuzz 7)

if(NOT ROOT)
  get_filename_component(ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

file(GLOB_RECURSE files RELATIVE "${ROOT}"
     "${ROOT}/src/*.h" "${ROOT}/src/*.cpp" "${ROOT}/src/*.def"
     "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp" "${ROOT}/fuzz/*.h" "${ROOT}/fuzz/*.cpp")

set(checked 0)
set(broken 0)
foreach(file IN LISTS files)
  # The folder of the file: src/<folder>/..., or tools or fuzz.
  if(file MATCHES "^src/([^/]+)/")
    set(from "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^(tools|fuzz)/")
    set(from "${CMAKE_MATCH_1}")
  else()
    message(SEND_ERROR "${file}: a source file outside the folders of src/")
    math(EXPR broken "${broken} + 1")
    continue()
  endif()
  if(NOT DEFINED floor_${from})
    message(SEND_ERROR "${file}: folder ${from} has no floor in cmake/check_layers.cmake")
    math(EXPR broken "${broken} + 1")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
    math(EXPR checked "${checked} + 1")
    # An include without a folder names a file beside the including one.
    if(NOT path MATCHES "^([^/]+)/")
      continue()
    endif()
    set(to "${CMAKE_MATCH_1}")
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED floor_${to})
      message(SEND_ERROR "${file}: includes ${path}, of a folder with no floor")
      math(EXPR broken "${broken} + 1")
    elseif(NOT floor_${to} LESS floor_${from})
      if(floor_${to} EQUAL floor_${from})
        set(why "${from} and ${to} stand on one floor (${floor_${from}}) and include none of each other")
      else()
        set(why "${to} (floor ${floor_${to}}) stands above ${from} (floor ${floor_${from}})")
      endif()
      message(SEND_ERROR "${file}: includes ${path}: ${why}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no source files under ${ROOT}")
endif()
if(broken GREATER 0)
  message(FATAL_ERROR "${broken} include(s) break the floor plan of docs/architecture.md")
endif()
message(STATUS "floor plan kept: ${checked} includes of ${count} files")
