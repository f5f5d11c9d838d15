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
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
