#!/usr/bin/env bash
# Runs a link and drops GNU ld's note that a type name string
# (.rdata$_ZTS...) came in two sizes. clang on this target emits its own copy
# of the type names of libstdc++'s exception classes; GCC pads its copies to
# four bytes, clang does not. The bytes are the same and ld keeps the first
# copy, so the note, made at every link, says nothing; anything else the link
# prints passes through.
{ "$@" 2>&1 1>&3 3>&- | grep -v "duplicate section \`\.rdata\$_ZTS[^']*' has different size" >&2; } 3>&1
exit "${PIPESTATUS[0]}"
