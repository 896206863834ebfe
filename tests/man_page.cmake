# A man page renders with groff's warnings all on, and none is given; its
# NAME and SYNOPSIS sections are there.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -ww ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff exit ${rc}\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION)
  string(FIND "${text}" "${section}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${PAGE}: no ${section} section")
  endif()
endforeach()
