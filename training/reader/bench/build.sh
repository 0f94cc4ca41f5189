#!/usr/bin/env bash
# Builds ort_bench, ort_logits and ort_ranges against the ONNX Runtime that scripts/setup.sh fetched.
# Prints the folder that holds them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ort="${TAVRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin-anpr}/onnxruntime-1.29.0"
bin="${1:-$HOME/.cache/tavrin-anpr/training/bin}"
lib="$bin/ortlib"
mkdir -p "$lib"
# Parallel test workers call this at once: one builds while the others wait, and each tool
# appears under its name only when it is whole, so nobody runs a half-written file.
exec 9>"$bin/.build.lock"
flock 9
# The packaged library lacks the symlink named by its soname.
ln -sf "$ort/lib/libonnxruntime.so" "$lib/libonnxruntime.so.1"
for tool in ort_bench ort_logits ort_ranges; do
  if [[ ! -x "$bin/$tool" || "$here/$tool.cpp" -nt "$bin/$tool" || "$here/ort_tool.hpp" -nt "$bin/$tool" ]]; then
    g++ -O2 -std=c++20 "$here/$tool.cpp" -I"$ort/include" -L"$ort/lib" -lonnxruntime \
      -Wl,-rpath,"$lib" -o "$bin/$tool.partial"
    mv -f "$bin/$tool.partial" "$bin/$tool"
  fi
done
echo "$bin"
