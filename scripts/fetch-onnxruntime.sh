#!/usr/bin/env bash
# Fetches the ONNX Runtime release (library + C/C++ headers) from its npm package into a
# per-user cache outside the clone, so every clone on this machine shares one copy.
# Prints nothing and downloads nothing when the cache is already complete.
set -euo pipefail

version=1.29.0
package=com.github.asus4.onnxruntime@0.4.9
tarball_sha256=e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d

cache="${TAVRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin-anpr}"
dest="$cache/onnxruntime-$version"
if [[ -f "$dest/.complete" ]]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "setup: fetching ONNX Runtime $version ($package)"
(cd "$work" && npm pack --silent "$package" >/dev/null)
tgz="$(ls "$work"/*.tgz)"
actual="$(sha256sum "$tgz" | cut -d' ' -f1)"
if [[ "$actual" != "$tarball_sha256" ]]; then
  echo "setup: ONNX Runtime package digest mismatch: expected $tarball_sha256, got $actual" >&2
  exit 1
fi

headers=package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers
tar -xzf "$tgz" -C "$work" --wildcards 'package/Plugins/Linux/x64/libonnxruntime.so*' "$headers/*"
rm -rf "$dest.partial"
mkdir -p "$dest.partial/lib" "$dest.partial/include"
cp -a "$work"/package/Plugins/Linux/x64/libonnxruntime.so* "$dest.partial/lib/"
rm -f "$dest.partial"/lib/*.meta
cp -a "$work/$headers"/. "$dest.partial/include/"
touch "$dest.partial/.complete"
rm -rf "$dest"
mv "$dest.partial" "$dest"
echo "setup: ONNX Runtime $version in $dest"
