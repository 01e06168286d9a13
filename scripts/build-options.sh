# Sourced by the test scripts: the options every build of theirs shares, so
# that a build folder configured by one script is not configured anew (and
# rebuilt) by another.
#   launcher:          a compiler cache in build/ccache, where ccache is installed
#   release_options:   the optimised build
#   sanitize_options:  the AddressSanitizer and UndefinedBehaviorSanitizer build
#   fuzz_options:      the fuzz targets' build (clang), with this machine's lane set

# ccache gives the compiler's own output, so the bytes are the same; the MPI
# build shares most of its objects with the optimised one, and a second run
# rebuilds nothing that is unchanged.
# Paths below the checkout are hashed relative to each compile's folder, so
# the units a build generates (one-unit sources, lane units) hit the cache
# from another build folder too.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

release_options=(-DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=ON "${launcher[@]}")

# Line tables are enough for the sanitizers' reports: full debug information
# only made the build slower. The Python package is built from the start, so
# its tests rebuild nothing.
sanitize_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_TESTS=ON
  -DTAVRIN_PYTHON=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${launcher[@]}")

# The lane set the module's dispatcher picks on this machine, from the same
# features it asks for (none off x86-64).
machine_lane_set() {
  local flags
  flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
  if [[ $flags == *" avx512f "* && $flags == *" avx512dq "* && $flags == *" avx512vl "* && $flags == *" avx512bw "* ]]; then
    echo avx512
  elif [[ $flags == *" avx2 "* ]]; then
    echo avx2
  elif [[ $flags == *" sse2 "* ]]; then
    echo sse2
  fi
}

# Line tables for the fuzz targets' reports too. They run only here, where
# the dispatcher always takes one lane set: the other sets' lanes would be
# built and never run.
fuzz_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF
  -DTAVRIN_LANE_SETS="$(machine_lane_set)"
  -DTAVRIN_BUILD_HOST=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" "${launcher[@]}")
