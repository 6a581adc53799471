#!/bin/sh
# same_image.sh NAME FILE FORMAT: decodes FILE (an srec_cat input format such as -intel)
# and the pieces that mkimage.py wrote for NAME, and compares the two images byte for byte.
# With a fourth argument "crop", only the addresses of the pieces are compared (records
# raised to an alignment also carry fill bytes around them).
set -e
name=$1 file=$2 fmt=$3
srec_cat $(cat "$name.args") -o "$name.want" -hex_dump
crop=
[ "$4" = crop ] && crop="-crop $(cat "$name.ranges")"
srec_cat "$file" "$fmt" $crop -o "$name.got" -hex_dump
cmp "$name.want" "$name.got"
