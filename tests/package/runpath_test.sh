#!/usr/bin/env bash
# Every ELF file under the folders given (a build tree, an unpacked package)
# searches for its libraries in fixed places only: no RUNPATH or RPATH entry
# that is empty or relative, since either means the working directory (or a
# folder below it) and a library dropped there would be loaded. $ORIGIN is
# the file's own folder, not the working directory.
# Usage: runpath_test.sh FOLDER...
set -euo pipefail
source "$(dirname "$0")/checks.sh"

# A file's RUNPATH or RPATH that has a bad entry, as readelf names it; none:
# nothing.
bad_paths() {
  readelf -d "$1" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 [\2]/p' |
    while IFS= read -r line; do
      local path=${line#* [}
      path=${path%]}
      # Every entry, the empty ones at either end and between two colons too.
      while IFS= read -r entry; do
        case $entry in
          /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
          *) echo "$line"; break ;;
        esac
      done < <(printf '%s\n' "$path" | tr ':' '\n')
    done
}

found=0
for folder in "$@"; do
  while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ') == 177ELF ]] || continue
    found=$((found + 1))
    bad=$(bad_paths "$file")
    check "${file#"$folder"/}: no empty or relative library search path${bad:+ (has $bad)}" test -z "$bad"
  done < <(find "$folder" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -not -path '*/CMakeFiles/*' -print0)
done
check "found ELF files to read ($found)" test "$found" -gt 0
finish "library search paths"
