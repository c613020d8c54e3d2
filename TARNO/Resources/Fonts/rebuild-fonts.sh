#!/usr/bin/env bash
# Rebuilds the shipped font files. Run by hand when a font version changes,
# never by CI. Needs: fonts-inter, python3-fonttools, npm.
#   Inter: Debian's fonts-inter, copied as is.
#   IBM Plex Mono: the npm package @ibm/plex-mono ships WOFF only; unpacked to
#   plain sfnt files named .otf, the one extension the app's loader registers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
plex_version=2.5.0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for face in Regular SemiBold; do
  cp /usr/share/fonts/opentype/inter/Inter-$face.otf "$here/Inter-$face.otf"
done
# Debian keeps Inter's licence inside its copyright file: take the OFL text.
{
  echo "Copyright 2016-2022 The Inter Project Authors"
  echo
  echo "This Font Software is licensed under the SIL Open Font License, Version 1.1."
  echo
  awk '/^License: OFL-1.1$/{f=1; next} f && /^[^ ]/{exit} f' /usr/share/doc/fonts-inter/copyright \
    | sed -e 's/^ //' -e 's/^\.$//'
} > "$here/Inter-OFL.txt"

(cd "$work" && npm pack --silent "@ibm/plex-mono@$plex_version" >/dev/null && tar xzf ibm-plex-mono-$plex_version.tgz)
for face in Regular Medium SemiBold; do
  /usr/bin/python3 - "$work/package/fonts/complete/woff/IBMPlexMono-$face.woff" "$here/IBMPlexMono-$face.otf" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
font.flavor = None
font.save(sys.argv[2])
PY
done
cp "$work/package/LICENSE.txt" "$here/IBMPlexMono-OFL.txt"
ls -l "$here"
