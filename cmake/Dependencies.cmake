find_package(Threads REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc calib3d features2d flann ximgproc)
find_package(OpenCL REQUIRED)

# SIMDe maps the NEON intrinsics onto this machine's vector unit.
find_path(SIMDE_INCLUDE_DIR simde/arm/neon.h REQUIRED)
add_library(simde INTERFACE)
target_include_directories(simde SYSTEM INTERFACE ${SIMDE_INCLUDE_DIR})
target_compile_definitions(simde INTERFACE SIMDE_ENABLE_NATIVE_ALIASES)

# Android's host libraries (log, cutils, utils, base) ship without
# pkg-config files, outside the default library path.
find_path(ANDROID_INCLUDE_DIR android/log.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
set(ANDROID_LIBRARY_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
foreach(lib log cutils utils base)
  find_library(ANDROID_${lib}_LIBRARY ${lib} PATHS ${ANDROID_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
  add_library(android::${lib} SHARED IMPORTED)
  set_target_properties(android::${lib} PROPERTIES
    IMPORTED_LOCATION ${ANDROID_${lib}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_INCLUDE_DIR})
endforeach()
set(CMAKE_BUILD_RPATH ${ANDROID_LIBRARY_DIR})
set(CMAKE_INSTALL_RPATH ${ANDROID_LIBRARY_DIR})

# What every part of the bokeh library builds against.
add_library(bokeh_deps INTERFACE)
target_include_directories(bokeh_deps INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(bokeh_deps INTERFACE ${OpenCV_LIBS} OpenCL::OpenCL simde android::log Threads::Threads)
target_compile_definitions(bokeh_deps INTERFACE
  CL_HPP_ENABLE_EXCEPTIONS CL_HPP_TARGET_OPENCL_VERSION=120 CL_HPP_MINIMUM_OPENCL_VERSION=120)
