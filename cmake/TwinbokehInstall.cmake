# `cmake --install` gives a camera host what it builds and runs against: the
# C interface's header with the calibration record's description beside it,
# libtwinbokeh, the stand-in libraries it loads at run time, and twinbokeh.pc
# for `pkg-config --cflags --libs twinbokeh`. The Android log library and
# OpenCV stay where Debian installs them.
include(GNUInstallDirs)

set(_runtime twinbokeh ZQdisp blur_halide fastcvopt)
# Each installed library finds the others beside itself, and the log library
# in its own folder.
set_target_properties(${_runtime} PROPERTIES INSTALL_RPATH "\$ORIGIN;${ANDROID_LIBRARY_DIR}")
install(TARGETS ${_runtime} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/bokeh/dualcam_preview_bokeh_api.h
  ${PROJECT_SOURCE_DIR}/docs/calibration-record.md DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/twinbokeh)

# The file finds the installed tree from where it lies, so the tree may be
# installed under any prefix.
file(RELATIVE_PATH _prefix_from_pc
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _prefix_from_pc "${_prefix_from_pc}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/twinbokeh.pc.in ${CMAKE_BINARY_DIR}/twinbokeh.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/twinbokeh.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
