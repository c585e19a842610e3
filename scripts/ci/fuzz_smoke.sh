#!/usr/bin/env bash
# Every fuzz target for a short time with a fixed seed (the ordinary CI run;
# fuzz_run.sh runs them longer).
set -euo pipefail
FUZZ_SEED="${FUZZ_SEED:-20261222}" exec "$(dirname "$0")/fuzz_run.sh" "${FUZZ_SMOKE_SECONDS:-10}"
