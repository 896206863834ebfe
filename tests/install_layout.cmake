# make install's layout: cmake --install from the build tree BUILD into a
# scratch prefix PREFIX puts the tools in bin, docs/ and the examples in
# share/doc/rf2, and man pages (when made) that point there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
foreach(f bin/rf2 bin/rf2c bin/rf2asm bin/rf2dis share/doc/rf2/refal2.md share/doc/rf2/asm.md
          share/doc/rf2/trace.md share/doc/rf2/README.md share/doc/rf2/examples/hello.ref)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "make install does not install ${f}")
  endif()
endforeach()
if(MAN)
  foreach(tool rf2 rf2c rf2asm rf2dis)
    file(READ "${PREFIX}/share/man/man1/${tool}.1" page)
    string(FIND "${page}" "share/doc/rf2" at)
    if(at LESS 0)
      message(FATAL_ERROR "${tool}.1 does not point to share/doc/rf2")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
