#!/usr/bin/env bash
# Configures and builds everything into build/ (Release with debug info unless BUILD_TYPE is set;
# KW_BUILD_TESTS=OFF leaves the tests, the test host and the benchmarks out of the configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
# The page is built with the Node.js that scripts/install-deps.sh made sure of.
# shellcheck source=node-env.sh
source scripts/node-env.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kettleway-ccache}"
# Objects are shared between checkouts of the tree and survive the precompiled header.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
BUILD_DIR="${BUILD_DIR:-build}"
# Clang: GCC 12 miscompiles temporaries inside co_await expressions, which the core uses throughout.
# Configured once, and again when the options differ from those it was configured with (a build
# folder kept between runs would otherwise go on with options the scripts no longer give).
# CFLAGS and CXXFLAGS count too, but CMake reads them only into a new cache: when they differ, the
# cache goes and the folder is configured afresh.
options="-DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DKW_BUILD_TESTS=${KW_BUILD_TESTS:-ON} ${CMAKE_ARGS:-}"
flags="CFLAGS=${CFLAGS:-} CXXFLAGS=${CXXFLAGS:-}"
if [[ -f "$BUILD_DIR/build.ninja" && "$(cat "$BUILD_DIR/.configured-flags" 2>/dev/null)" != "$flags" ]]; then
  rm -f "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/.configured-with"
fi
if [[ ! -f "$BUILD_DIR/build.ninja" || "$(cat "$BUILD_DIR/.configured-with" 2>/dev/null)" != "$options" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja $options
  printf '%s' "$options" >"$BUILD_DIR/.configured-with"
  printf '%s' "$flags" >"$BUILD_DIR/.configured-flags"
fi
cmake --build "$BUILD_DIR" "$@"
