# Fails unless the defined dynamic symbols of LIBRARY are exactly the
# seventeen functions of the C interface.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" symbol "${line}")
  list(APPEND found ${symbol})
endforeach()
list(SORT found)
set(expected
  rtbCalcDepthMap rtbGetDepthData rtbGetDepthMapBufLen rtbGetVersion rtbInitialize
  rtbOcclusionDetect rtbReset rtbSetCalibData rtbSetCameraImageInfo rtbSetDepthMapSize
  rtbSetInputRotation rtbSetLogLevel rtbdeInitialize rtbdoBokehEffect rtbdoblurBesidesFace
  rtbsetBackGroundBright rtbsetForeGroundBright)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
