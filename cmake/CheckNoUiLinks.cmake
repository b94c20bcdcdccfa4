# Fails when BINARY needs a Qt or OpenCV shared library.
execute_process(COMMAND ldd "${BINARY}" OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(libs MATCHES "libQt6|libopencv")
  message(FATAL_ERROR "${BINARY} links the user interface or camera libraries:\n${libs}")
endif()
message(STATUS "${BINARY} links neither Qt nor OpenCV")
