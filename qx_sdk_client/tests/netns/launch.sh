#!/usr/bin/env bash
# Runs a test program of this directory in a private network namespace
# (scripts/in_netns.sh, as root). Only a listing of its tests runs as it is:
# ctest lists the tests of every program before it runs any, also of those it
# is told to leave out (ctest -LE netns, without root), and a listing runs no
# test, so it sends nothing.
set -euo pipefail
if [[ $# -eq 2 && $2 == --gtest_list_tests ]]; then
  exec "$1" --gtest_list_tests
fi
exec "$(dirname "$0")/../../../scripts/in_netns.sh" "$@"
