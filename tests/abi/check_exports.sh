#!/bin/sh
# The shared library exports the C interface only: Kel_* family functions and the flat slot functions.
# Any C++-mangled name or other symbol in the dynamic table is a leak.
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
[ -n "$symbols" ] || { echo "no exported symbols in $lib"; exit 1; }
leaks=$(echo "$symbols" | grep -v -E '^(Kel_|Zephran|Spodes)' |
        grep -v -x -E 'Init|InitGlobals|CreateCallbackChannelContext|CreateSerialChannelContext|CreateContext|CloseSerialChannelContext|SerialSetDTR|SerialSetRTS|TextCallback|MyText|DetectMeter|KELMORA_1')
if [ -n "$leaks" ]; then
  echo "symbols that must not be exported:"
  echo "$leaks"
  exit 1
fi
echo "$(echo "$symbols" | wc -l) exported symbols, all part of the C interface"
