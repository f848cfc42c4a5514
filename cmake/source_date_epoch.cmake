# The time that the shipped files carry, in seconds since 1970 (UTC): the
# caller's SOURCE_DATE_EPOCH, as reproducible-builds practice has it, else the
# time of the commit that the sources are, else a fixed time when there is no
# git. The clock of the build never goes in, so every build of one commit,
# anywhere, stamps the same bytes.
#
#   cmake -DSOURCE_DIR=<sources> -DOUTPUT=<file> -P source_date_epoch.cmake
#
# writes the number to OUTPUT, and touches OUTPUT only when the number
# changes: a link that depends on it is redone after a commit, and only then.

# 2026-01-01 00:00:00 UTC, for sources without their history.
set(fallback 1767225600)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
  endif()
else()
  set(epoch ${fallback})
  # Only the sources' own history: a folder of sources unpacked inside some
  # other repository takes nothing from that one.
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(
      COMMAND ${git_program} -C "${SOURCE_DIR}" log -1 --format=%ct
      RESULT_VARIABLE failed OUTPUT_VARIABLE committed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND committed MATCHES "^[0-9]+$")
      set(epoch ${committed})
    endif()
  endif()
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${epoch}\n")
