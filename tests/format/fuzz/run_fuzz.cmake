# Runs format_fuzzer for SECONDS on a fresh copy of CORPUS inside WORK_DIR and
# fails when it finds a crash or a difference from the literal model.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/artifacts)
file(COPY ${CORPUS}/ DESTINATION ${WORK_DIR}/corpus)

execute_process(
  COMMAND ${FUZZER}
    -max_total_time=${SECONDS}
    -max_len=4096
    -dict=${DICTIONARY}
    -artifact_prefix=${WORK_DIR}/artifacts/
    -print_final_stats=1
    ${WORK_DIR}/corpus
  RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "format_fuzzer failed (${result}): input in ${WORK_DIR}/artifacts")
endif()
