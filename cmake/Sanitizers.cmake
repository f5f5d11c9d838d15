# ASan+UBSan for the whole suite, TSan for the threaded engine. Everything we
# build is instrumented; third-party libraries (OpenCV, pocl) are not, which is
# what the suppression files under cmake/sanitizers/ account for.
if(TWINBOKEH_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TWINBOKEH_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TWINBOKEH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TWINBOKEH_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_san)
  # Line tables are all a sanitizer report reads; full debug information
  # would cost a sixth more compile time in every build CI makes.
  add_compile_options(${_san} -g1)
  add_link_options(${_san})
endif()

# twinbokeh_build_tool(<target>)
# A program that runs during the build (the GPU program compiler, code
# generators) is not what the sanitizers or the fuzzers test: it is built
# without their flags.
function(twinbokeh_build_tool target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# Every program of the ASan build carries ASan's defaults (asan_defaults.c), so
# that it runs as it is, without ASAN_OPTIONS set by hand. The object is built
# here, without the sanitizers, and given to every executable's link: as an
# archive it would be left out (the sanitizer runtime defines the same function
# weakly), and as a linked library it would reach executables twice through
# static libraries.
if(TWINBOKEH_SANITIZE STREQUAL "address")
  set(_defaults_source ${CMAKE_CURRENT_LIST_DIR}/sanitizers/asan_defaults.c)
  set(_defaults_object ${CMAKE_BINARY_DIR}/asan_defaults.o)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_defaults_source})
  execute_process(COMMAND ${CMAKE_C_COMPILER} -O2 -fPIC -c ${_defaults_source} -o ${_defaults_object}
    RESULT_VARIABLE _defaults_failed)
  if(_defaults_failed)
    message(FATAL_ERROR "cannot compile ${_defaults_source}")
  endif()
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${_defaults_object}>")
endif()
