#!/usr/bin/env bash
# Sets up what is missing, builds tn (only the program: no tests or
# benchmarks) and shows what it does so far.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS=tn "$root/scripts/build.sh" release
tn="$root/build/release/tarnel-tui/tn"
"$tn" --version
"$tn" --help
