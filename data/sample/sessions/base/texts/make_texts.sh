#!/bin/sh
# The language files are UTF-16LE with a byte-order mark; their sources are
# the UTF-8 .txt files beside them. Run from this folder.
set -e
for f in common.lng templates.lng eng.lng eng_dialog.lng; do
  { printf '\357\273\277'; sed 's/$/\r/' "$f.txt"; } | iconv -f UTF-8 -t UTF-16LE > "$f"
done
