#!/usr/bin/env bash
# Checks a built library against the public header: its exported names are exactly the header's
# AULO_API declarations (undecorated), and it needs nothing but the platform's C runtime
# (libc for a shared object; KERNEL32 and msvcrt or the api-ms-win-crt set for a DLL; for a
# static library libaulo.a, every name it leaves undefined is one that libc defines).
# For a COFF import library (aulo-NN.lib, for MSVC) it checks the names it imports instead: the
# header's, undecorated, all from the DLL of the same name, the extern variables as data.
# Usage: check-library.sh LIBRARY HEADER; tools from $NM, $OBJDUMP, $READELF, $READOBJ when set,
# and $CC, the compiler whose libc a static library is checked against.
set -euo pipefail
library=$1
header=$2
: "${NM:=nm}" "${OBJDUMP:=objdump}" "${READELF:=readelf}" "${READOBJ:=llvm-readobj}" "${CC:=cc}"

# Names declared with AULO_API: comments and preprocessor lines dropped, then each declaration
# ends at ';' and its name is the identifier before its parameter list or array bound.
declared() {
  grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    sed -e 's:/\*\([^*]\|\*\+[^*/]\)*\*\+/::g' | tr ';' '\n' | grep 'AULO_API' |
    sed -e 's/.*AULO_API//' -e 's/[[(].*//' -e 's/.*[^A-Za-z0-9_]//' | sort -u
}
# The declared variables (AULO_API extern ...), which an import library must mark as data.
declared_data() {
  grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    sed -e 's:/\*\([^*]\|\*\+[^*/]\)*\*\+/::g' | tr ';' '\n' | grep 'AULO_API[[:space:]]*extern' |
    sed -e 's/.*AULO_API//' -e 's/[[(].*//' -e 's/.*[^A-Za-z0-9_]//' | sort -u
}

exported_elf() { "$NM" -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u; }
needed_elf() { "$READELF" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
allowed_elf() { [[ $1 == libc.so.* ]]; }

# A static library's global names; what it leaves undefined must come from libc (the linker
# makes _GLOBAL_OFFSET_TABLE_ itself).
exported_archive() { "$NM" -g --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u; }
needed_archive() { "$NM" -u "$library" | awk 'NF == 2 { print $2 }' | sort -u; }
libc_names=
allowed_archive() {
  if [ -z "$libc_names" ]; then
    libc_names=$("$NM" -D --defined-only "$($CC -print-file-name=libc.so.6)" |
      awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }' | sort -u)
  fi
  [ "$1" = _GLOBAL_OFFSET_TABLE_ ] || grep -qxF "$1" <<<"$libc_names"
}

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

# llvm-readobj describes each member of an import library as "File: DLL", "Format:
# COFF-import-file", "Type: code|data", "Name type: ...", "Symbol: __imp_SYMBOL"; the name asked
# of the DLL is SYMBOL as it stands (name), without its one leading underscore on i386
# (noprefix), or without that and an @N suffix (undecorate). Prints "dll type name" lines.
imports_lib() {
  "$READOBJ" "$library" | awk '
    /^File: / { dll = $2 }
    /^Format: COFF-import-file/ { member = 1 }
    member && /^Type: / { type = $2 }
    member && /^Name type: / { kind = $3 }
    member && /^Symbol: __imp_/ {
      name = substr($2, 7)
      if (kind != "name") sub(/^[_@?]/, "", name)
      if (kind == "undecorate") sub(/@[0-9]*$/, "", name)
      print dll, type, name
      member = 0
    }'
}
exported_lib() { imports_lib | awk '{ print $3 }' | sort -u; }
needed_lib() { imports_lib | awk '{ print $1 }' | sort -u; }
allowed_lib() { [ "$1" = "$(basename "${library%.lib}").dll" ]; }

case $(head -c 8 "$library" | od -An -c | tr -d ' ') in
  177ELF*) kind=elf ;;
  MZ*) kind=pe ;;
  '!<arch>\n')
    if "$READELF" -h "$library" >/dev/null 2>&1; then kind=archive; else kind=lib; fi ;;
  *) echo "$library: neither ELF nor PE nor an archive" >&2; exit 1 ;;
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
# A section group left in libaulo.a whose signature was made local (i386's PC thunks) would be
# dropped for the host's copy of it, leaving the library's calls pointing into nothing.
if [ $kind = archive ] && "$READELF" -gW "$library" | grep -q '^COMDAT group'; then
  echo "$library: holds section groups:" >&2
  "$READELF" -gW "$library" | grep '^COMDAT group' >&2
  failed=1
fi
if [ $kind = lib ]; then
  data=$(imports_lib | awk '$2 == "data" { print $3 }' | sort -u)
  if [ "$(declared_data)" != "$data" ]; then
    echo "$library: data imports differ from the header's variables (< declared, > data):" >&2
    diff <(declared_data) <(echo "$data") | grep '^[<>]' >&2 || true
    failed=1
  fi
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
