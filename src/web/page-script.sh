#!/bin/sh
# A page script as the site serves it: its whole-line comments and its indentation dropped, a
# quarter of its gzipped weight (the page's scripts have no template literals nor strings
# continued over lines, whose text that would change). Usage: page-script.sh FROM TO
set -eu
sed -e '/^[[:space:]]*\/\//d' -e 's/^[[:space:]]*//' "$1" > "$2"
