#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is formatted as
# .clang-format says (clang-format from Debian 12). To format a file:
# clang-format -i FILE.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages clang-format git

cd "$IDCHAR_ROOT"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cpp.in')
echo "format: ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"
echo "format: passed"
