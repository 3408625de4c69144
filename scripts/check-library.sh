#!/usr/bin/env bash
# Checks a built library against the public header: its exported names are exactly the header's
# AULO_API declarations (undecorated), and it needs nothing but the platform's C runtime
# (libc for a shared object; KERNEL32 and msvcrt or the api-ms-win-crt set for a DLL).
# Usage: check-library.sh LIBRARY HEADER; tools from $NM, $OBJDUMP, $READELF when set.
set -euo pipefail
library=$1
header=$2
: "${NM:=nm}" "${OBJDUMP:=objdump}" "${READELF:=readelf}"

# Names declared with AULO_API: comments and preprocessor lines dropped, then each declaration
# ends at ';' and its name is the identifier before its parameter list or array bound.
declared() {
  grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    sed -e 's:/\*\([^*]\|\*\+[^*/]\)*\*\+/::g' | tr ';' '\n' | grep 'AULO_API' |
    sed -e 's/.*AULO_API//' -e 's/[[(].*//' -e 's/.*[^A-Za-z0-9_]//' | sort -u
}

exported_elf() { "$NM" -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u; }
needed_elf() { "$READELF" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
allowed_elf() { [[ $1 == libc.so.* ]]; }

# objdump -p lists exports as "[ordinal] name" lines after the name pointer table heading.
exported_pe() {
  "$OBJDUMP" -p "$library" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/ s/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' |
    sort -u
}
needed_pe() { "$OBJDUMP" -p "$library" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
allowed_pe() {
  local name=${1,,}
  [[ $name == kernel32.dll || $name == msvcrt.dll || $name == api-ms-win-crt-*.dll ]]
}

case $(head -c 4 "$library" | od -An -c | tr -d ' ') in
  177ELF) kind=elf ;;
  MZ*) kind=pe ;;
  *) echo "$library: neither ELF nor PE" >&2; exit 1 ;;
esac

failed=0
expected=$(declared)
actual=$(exported_$kind)
if [ -z "$expected" ]; then
  echo "no AULO_API declarations found in $header" >&2
  exit 1
fi
if [ "$expected" != "$actual" ]; then
  echo "$library: exported names differ from $header (< declared only, > exported only):" >&2
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2 || true
  failed=1
fi
while read -r dependency; do
  [ -z "$dependency" ] && continue
  if ! allowed_$kind "$dependency"; then
    echo "$library: depends on $dependency" >&2
    failed=1
  fi
done <<<"$(needed_$kind)"

[ $failed = 0 ] && echo "$library: $(echo "$actual" | wc -l) exports, needs only: $(needed_$kind | tr '\n' ' ')"
exit $failed
