#!/bin/sh
# install_consumer.sh BUILD SOURCE
# Installs the build into a scratch prefix and uses it as a host would:
# - the installed kelmora starts without any library path set (its RUNPATH finds the library) and tells
#   the one version that the library's file name, SONAME, kelmora.pc and the CMake package carry;
# - a C host built through pkg-config and one built through CMake's find_package run, and the C example
#   built both ways and the Python example read a simulated meter served by the installed kelmora-sim.
set -eu
build="$1"
source_dir="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
libdir=${libdir%/}

fail() {
  echo "install_consumer: $*" >&2
  exit 1
}

# One version everywhere.
version=$(sed -n 's/^#define KELMORA_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/kelmora/version.h")
major=${version%%.*}
[ -n "$version" ] || fail "no version in the installed version.h"
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/kelmora" --version)" = "kelmora $version (library $version)" ] ||
  fail "installed kelmora --version: $(env -u LD_LIBRARY_PATH "$prefix/bin/kelmora" --version 2>&1)"
[ -f "$libdir/libKelmora.Factory.RezovErodudo.so.$version" ] || fail "no library file named for $version"
soname=$(readelf -d "$libdir/libKelmora.Factory.RezovErodudo.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libKelmora.Factory.RezovErodudo.so.$major" ] || fail "SONAME $soname for version $version"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion kelmora)" = "$version" ] || fail "kelmora.pc says $(pkg-config --modversion kelmora)"
[ -f "$prefix/share/man/man1/kelmora.1" ] && [ -f "$prefix/share/man/man1/kelmora-sim.1" ] || fail "no manual pages"

# Hosts built through pkg-config and through CMake.
cc -std=c99 -Wall -Werror -o "$work/host_pc" "$source_dir/tests/abi/c99_consumer.c" $(pkg-config --cflags --libs kelmora)
LD_LIBRARY_PATH="$libdir" "$work/host_pc"
cc -std=c99 -Wall -Werror -o "$work/read_meter_pc" "$source_dir/examples/read_meter.c" $(pkg-config --cflags --libs kelmora)

mkdir -p "$work/cmake_host"
cat >"$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(Kelmora $version EXACT REQUIRED)
add_executable(host "$source_dir/tests/abi/c99_consumer.c")
target_link_libraries(host PRIVATE Kelmora::kelmora)
CMAKE
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake_host/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake_host/build/host"
cmake -S "$source_dir/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null

# The examples against the installed simulator.
runner="$source_dir/tests/examples/run_against_simulator.sh"
LD_LIBRARY_PATH="$libdir" "$runner" "$prefix/bin/kelmora-sim" "$work/read_meter_pc" >/dev/null
LD_LIBRARY_PATH="$libdir" "$runner" "$prefix/bin/kelmora-sim" "$work/examples/read_meter" >/dev/null
if command -v python3 >/dev/null 2>&1; then
  KELMORA_LIBRARY="$libdir/libKelmora.Factory.RezovErodudo.so.$major" \
    "$runner" "$prefix/bin/kelmora-sim" python3 "$source_dir/examples/read_meter.py" >/dev/null
fi
echo "installed prefix: kelmora $version starts on its own; pkg-config, find_package and the examples work"
