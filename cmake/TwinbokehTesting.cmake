if(TWINBOKEH_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Test executables of the threaded engine, built on their own for the
  # ThreadSanitizer run.
  add_custom_target(threaded_tests)
endif()

set(_supp ${CMAKE_CURRENT_LIST_DIR}/sanitizers)
# ASan's alternate signal stack is off in every program of the build
# (cmake/sanitizers/asan_defaults.c).
set(TWINBOKEH_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=suppressions=${_supp}/tsan.supp:halt_on_error=1:second_deadlock_stack=1")

# twinbokeh_add_test(<name> SOURCES ... [LIBS ...] [LABEL <label>] [THREADED])
# One GoogleTest executable; each test case becomes its own CTest test.
# THREADED tests exercise the engine's threads and also run under
# ThreadSanitizer, with the label "threads".
function(twinbokeh_add_test name)
  if(NOT TWINBOKEH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADED" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(T_THREADED)
    set(T_LABEL threads)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The sanitizer settings reach both the test listing and the runs through
  # `cmake -E env` (a test property would keep only the first of them).
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${TWINBOKEH_TEST_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300)
  if(T_THREADED)
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

# twinbokeh_add_folder_tests(LIBS ... [LABEL <label>] [THREADED])
# Every *_test.cpp in the calling folder becomes one test executable named
# after the file, linked with LIBS.
function(twinbokeh_add_folder_tests)
  cmake_parse_arguments(T "THREADED" "LABEL" "LIBS" ${ARGN})
  if(T_THREADED)
    set(threaded THREADED)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(name ${source} NAME_WE)
    twinbokeh_add_test(${name} SOURCES ${source} LIBS ${T_LIBS} LABEL ${T_LABEL} ${threaded})
  endforeach()
endfunction()
