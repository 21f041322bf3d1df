#!/bin/sh
# Builds make_log_notice.c in a temporary folder and writes the journal
# notice clip "ui_log_add.ogm" beside this script (libtheora, libogg).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -std=c99 -O2 -Wall -Wextra -o "$tmp/make_log_notice" make_log_notice.c $(pkg-config --cflags --libs theoraenc ogg) -lm
"$tmp/make_log_notice" ui_log_add.ogm
