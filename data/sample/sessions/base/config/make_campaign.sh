#!/bin/sh
# campaign.txt (the main menu's variant of each campaign) is UTF-16LE with a
# byte-order mark, as the game writes its own tables. Run from this folder.
set -e
{ printf '\357\273\277'; printf 'base=1\r\n'; } | iconv -f UTF-8 -t UTF-16LE > campaign.txt
