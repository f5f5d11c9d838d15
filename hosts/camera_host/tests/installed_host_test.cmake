# Installs the build into PREFIX, checks that the documents the header points
# to are installed beside it, takes the C host snippet from README.md and
# builds it as C99 against the installed tree through pkg-config alone
# (readme_host.c around it), then runs it.
# -D BUILD_DIR, PREFIX, README, HOST_SOURCE, C_COMPILER, C_FLAGS (a list: the
# build's sanitizer flags, which a host of a sanitizer build needs too)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

# Every document the installed header points to lies beside it.
set(header_dir ${PREFIX}/include/twinbokeh)
file(STRINGS ${header_dir}/dualcam_preview_bokeh_api.h pointers REGEX "[A-Za-z-]+\\.md")
string(REGEX MATCHALL "[A-Za-z-]+\\.md" documents "${pointers}")
if(NOT documents)
  message(FATAL_ERROR "the installed header points to no document")
endif()
foreach(document ${documents})
  if(NOT EXISTS ${header_dir}/${document})
    message(FATAL_ERROR "the installed header points to ${document}, which is not installed beside it")
  endif()
endforeach()

file(READ ${README} readme)
string(FIND "${readme}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md shows no C host")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 snippet)
string(FIND "${snippet}" "```" end)
string(SUBSTRING "${snippet}" 0 ${end} snippet)
file(WRITE ${PREFIX}/snippet/readme_host_snippet.h "${snippet}")

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs twinbokeh
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pkg-config does not find twinbokeh in ${PREFIX}/lib/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic -Wall -Werror ${C_FLAGS} ${HOST_SOURCE}
    -I${PREFIX}/snippet ${flags} -o ${PREFIX}/readme_host
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the README's host does not build against the installed tree")
endif()

execute_process(COMMAND ${PREFIX}/readme_host RESULT_VARIABLE failed ERROR_VARIABLE log)
if(failed OR NOT log MATCHES "rtbInitialize 2: Init_ok" OR log MATCHES "no calibration|has not been set")
  message(FATAL_ERROR "the README's host failed (${failed}):\n${log}")
endif()
