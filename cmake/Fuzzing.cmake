# libFuzzer targets, built only in a clang build with TWINBOKEH_FUZZ=ON
# (scripts/fuzz.sh). Everything in that build carries coverage, ASan and
# UBSan, with line tables only for the reports; a fuzz target adds libFuzzer's
# driver.
option(TWINBOKEH_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(TWINBOKEH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TWINBOKEH_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(TWINBOKEH_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
  add_compile_options(${TWINBOKEH_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  # clang keeps the sanitizer and coverage runtimes in the fuzz executable, so
  # a shared library of this build leaves their symbols undefined. Given after
  # everything else on the link line, this overrides a library's own
  # -Wl,--no-undefined.
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,-z,undefs")
  add_custom_target(fuzzers)
endif()

# twinbokeh_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <folder>)
# One libFuzzer executable and its seed corpus, kept in the repository.
# scripts/fuzz.sh runs every target listed under <build>/fuzzers/.
function(twinbokeh_add_fuzzer name)
  if(NOT TWINBOKEH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers/${name}.txt
       CONTENT "$<TARGET_FILE:${name}> ${F_CORPUS}\n")
endfunction()
