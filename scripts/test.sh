#!/usr/bin/env bash
# The test command: builds and tests every shipped configuration that this
# machine can run (native 64-bit, 32-bit Linux, 32-bit and 64-bit Windows
# under Wine, 64-bit ARM Linux under QEMU, sanitizers, fuzz smoke, install
# check, the Python package, the source format). Installs missing Debian
# packages.
# IDCHAR_ONLY="native linux32" limits the run to the named parts (any
# scripts/ci/NAME.sh, e.g. format); a name that is not a part fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

parts=(format native linux32 win32 win64 arm64 sanitize fuzz_smoke install_check python)
if [ -n "${IDCHAR_ONLY:-}" ]; then
  read -r -a parts <<< "$IDCHAR_ONLY"
  [ ${#parts[@]} -gt 0 ] || { echo "IDCHAR_ONLY names no part"; exit 2; }
fi
for part in "${parts[@]}"; do
  # common.sh and wine_env.sh are sourced by the parts, not parts themselves.
  if [[ "$part" == */* || "$part" == common || "$part" == wine_env || ! -x "scripts/ci/$part.sh" ]]; then
    echo "IDCHAR_ONLY: '$part' is not a part (see scripts/ci/*.sh)"
    exit 2
  fi
done

status=0
for part in "${parts[@]}"; do
  script="scripts/ci/$part.sh"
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
