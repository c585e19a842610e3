#!/usr/bin/env bash
# The test command: builds and tests every shipped configuration that this
# machine can run (native 64-bit, 32-bit Linux, 32-bit Windows under Wine,
# sanitizers, fuzz smoke, install check). Installs missing Debian packages.
# IDCHAR_ONLY="native linux32" limits the run to the named parts.
set -euo pipefail
cd "$(dirname "$0")/.."

parts=(native linux32 win32 sanitize fuzz_smoke install_check python)
if [ -n "${IDCHAR_ONLY:-}" ]; then
  read -r -a parts <<< "$IDCHAR_ONLY"
fi

status=0
for part in "${parts[@]}"; do
  script="scripts/ci/$part.sh"
  [ -x "$script" ] || continue
  echo "=== $part"
  start=$(date +%s)
  if "$script"; then
    echo "=== $part: passed in $(( $(date +%s) - start )) s"
  else
    echo "=== $part: FAILED after $(( $(date +%s) - start )) s"
    status=1
  fi
done
exit $status
