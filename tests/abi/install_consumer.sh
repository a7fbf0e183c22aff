#!/bin/sh
# Installs the build into a scratch prefix, then builds a C host against it twice: through
# pkg-config and through CMake's find_package. Both hosts must run.
set -eu
build="$1"
source_dir="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(ls -d "$work"/prefix/lib*/ | head -n 1)

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror -o "$work/host_pc" "$source_dir/c99_consumer.c" $(pkg-config --cflags --libs kelmora)
LD_LIBRARY_PATH="$libdir" "$work/host_pc"

mkdir -p "$work/cmake_host"
cat > "$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(Kelmora REQUIRED)
add_executable(host "$source_dir/c99_consumer.c")
target_link_libraries(host PRIVATE Kelmora::kelmora)
CMAKE
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake_host/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake_host/build/host"
echo "installed package found through pkg-config and find_package"
