#!/usr/bin/env bash
# scripts/tidy.sh [build dir] : runs clang-tidy (checks in .clang-tidy) over
# every source file of ours in the build's compile_commands.json, in
# parallel. Generated and third-party headers are not checked. Fails on any
# finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/asan}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: build first" >&2; exit 2; }
command -v clang-tidy >/dev/null || { echo "clang-tidy is missing: run scripts/setup.sh" >&2; exit 2; }

# Our directories only: the build tree (generated headers) lies under $root/build.
quoted_root="$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|/]/\\&/g')"
header_filter="^$quoted_root/(tarnel-[a-z]+|encodings|testing|bench)/"

# clang-tidy parses with clang: it skips GCC's own warning options, leaves
# clang's own warnings to the compiler (even in a -Werror build), and Asio
# turns its coroutine support on only for compilers it recognises.
extra_args=(--extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error
            --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1)

# Sources that clang 14 cannot parse (lambdas capturing structured bindings,
# _Float16, views over std::list in libstdc++ 12): GCC alone checks them.
skip='/(tarnel-session/src/session|tarnel-compute/src/lane_kernels/f16_lanes|tarnel-utils/tests/f16_test|tarnel-buffer/tests/bit_buffer_mut_test)\.cpp$'

grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/"file": *"\(.*\)"/\1/' |
  grep -E "$header_filter" | grep -vE "$skip" | sort -u |
  xargs -P "${TARNEL_JOBS:-$(nproc)}" -n 4 \
    clang-tidy -p "$build" --quiet --header-filter="$header_filter" "${extra_args[@]}" \
    2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)
echo "clang-tidy: no findings"
