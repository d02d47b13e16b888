#!/usr/bin/env bash
# Fails when any C++ file of the tree differs from what .clang-format gives. The formatter is
# pinned to clang-format 14 (Debian's clang-format-14), since other versions lay code out
# differently.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    formatter=$candidate
    break
  fi
done
if [[ -z $formatter ]]; then
  echo "check-format: clang-format 14 not found" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.cc' '*.h')
"$formatter" --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
