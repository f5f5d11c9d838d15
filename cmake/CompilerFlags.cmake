add_compile_options(-Wall -Wextra)

# The NEON bodies run through SIMDe, which maps them onto SSE4; every x86-64
# processor of the last decade has the second feature level.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-march=x86-64-v2)
endif()
