#!/usr/bin/env bash
# with-source-date-epoch.sh FILE COMMAND...: runs COMMAND (a link) with
# SOURCE_DATE_EPOCH set to the number in FILE. GNU ld takes the time stamps
# of a PE image (its header, its export table) from it instead of the clock.
SOURCE_DATE_EPOCH=$(<"$1") || exit 1
export SOURCE_DATE_EPOCH
shift
exec "$@"
