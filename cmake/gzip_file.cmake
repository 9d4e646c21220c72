# cmake -DGZIP=gzip -DIN=FILE -DOUT=FILE.gz -P gzip_file.cmake: FILE
# compressed with gzip -9 -n (no name and no time in the header, so that the
# same input gives the same bytes), written beside OUT and renamed into place.
execute_process(COMMAND "${GZIP}" -9 -n -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "${GZIP} -9 -n ${IN} failed: ${status}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
