#!/usr/bin/env bash
# Checks that the C++ sources follow the repository's .clang-format.
#
#   scripts/format-check.sh [--fix] [path...]
#
# Without --fix: lists every file whose formatting drifted and exits 1 (0 when
# all are clean, 2 when clang-format is missing). With --fix: formats those
# files in place. Paths (files or folders) narrow the check; by default it
# covers every tracked .cpp/.h file (or, outside a git checkout, those under
# src, tests, bench and tools).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
paths=()
for a in "$@"; do
  case "$a" in
    --fix) fix=1 ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "format-check.sh: unknown option $a" >&2; exit 2 ;;
    *) paths+=("$a") ;;
  esac
done

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "format-check.sh: $formatter not found (scripts/deps.sh installs it)" >&2
  exit 2
fi

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files plus new ones not yet added, so a fresh file is checked before its commit.
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- "${paths[@]}" | grep -zE '\.(cpp|h)$' | sort -zu)
else
  [ ${#paths[@]} -eq 0 ] && paths=(src tests bench tools)
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)
fi

# One clang-format per batch of files, several batches at once (starting the
# formatter costs more than formatting a file); a batch that fails is checked
# file by file, so only the drifted ones are named. The names come back sorted.
drifted=()
if [ ${#files[@]} -gt 0 ]; then
  while IFS= read -r -d '' f; do drifted+=("$f"); done < <(
    printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" sh -c '
      fmt=$1; shift
      "$fmt" --style=file --dry-run --Werror "$@" >/dev/null 2>&1 && exit 0
      for f; do "$fmt" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || printf "%s\0" "$f"; done
    ' _ "$formatter" | sort -z)
fi

if [ ${#drifted[@]} -eq 0 ]; then
  echo "format-check.sh: ${#files[@]} files checked, all formatted"
  exit 0
fi
if [ "$fix" -eq 1 ]; then
  "$formatter" --style=file -i "${drifted[@]}"
  printf 'formatted %s\n' "${drifted[@]}"
  echo "format-check.sh: formatted ${#drifted[@]} of ${#files[@]} files"
  exit 0
fi
printf 'drifted: %s\n' "${drifted[@]}"
echo "format-check.sh: ${#drifted[@]} of ${#files[@]} files drift from .clang-format (scripts/format-check.sh --fix formats them)"
exit 1
