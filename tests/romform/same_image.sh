#!/bin/sh
# same_image.sh NAME FILE FORMAT: decodes FILE (an srec_cat input format such as -intel)
# and the pieces that mkimage.py wrote for NAME, and compares the two images byte for byte.
set -e
name=$1 file=$2 fmt=$3
srec_cat $(cat "$name.args") -o "$name.want" -hex_dump
srec_cat "$file" "$fmt" -o "$name.got" -hex_dump
cmp "$name.want" "$name.got"
