#!/usr/bin/env bash
# Makes FOLDER/java: the Java on PATH, run without its performance data. A JVM keeps that data in a
# folder of the system's shared temporary folder (hsperfdata_<user>) that outlives it; the tests
# start many, through the program too, so they put FOLDER first on PATH and leave nothing there.
# Does nothing when PATH has no Java.
set -euo pipefail
real=$(command -v java) || exit 0
real=$(readlink -f "$real")
mkdir -p "$1"
# The JVM keeps the name it was called by (the arguments a test reads are the program's but for the
# added option; see cmdline_of in tests/unit/support/fake_server.cpp).
printf '#!/bin/bash\nexec -a "$0" %q -XX:-UsePerfData "$@"\n' "$real" >"$1/java"
chmod 755 "$1/java"
