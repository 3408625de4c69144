#!/usr/bin/env bash
# Runs a Windows program under wine, quietly, in a wine prefix of its own (created on first use,
# once even when many tests start at the same time). Unix paths in arguments work: wine maps
# the Unix root to drive Z:, which is also the current drive.
set -euo pipefail

wine=
for candidate in wine wine64 /usr/lib/wine/wine64 /usr/lib/wine/wine; do
  if command -v "$candidate" >/dev/null; then wine=$(command -v "$candidate"); break; fi
done
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine found (install wine64 and wine32:i386)" >&2
  exit 127
fi

export WINEPREFIX=${AULO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/aulo-wine}
export WINEDEBUG=-all
# No Mono or Gecko: the tests are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
  ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$@"
