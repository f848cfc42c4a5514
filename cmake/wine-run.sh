#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's prefix, quietly.
source "$(dirname "${BASH_SOURCE[0]}")/wine-settings.sh"
exec wine "$@"
