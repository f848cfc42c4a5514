# Run by CPack on the ZIP it made, before it sums it: the members' times
# become the commit's (written in UTC, whatever the time zone), their order
# the order of their names, and their owner and permissions fixed, so that
# the ZIP depends on nothing of the machine or the clock.
if(NOT CPACK_TARNIDX_STRIP_NONDETERMINISM)
  message(FATAL_ERROR "strip-nondeterminism not found; scripts/setup.sh installs it")
endif()
file(STRINGS "${CPACK_TARNIDX_EPOCH_FILE}" epoch LIMIT_COUNT 1)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_TARNIDX_STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${package}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
  endif()
endforeach()
