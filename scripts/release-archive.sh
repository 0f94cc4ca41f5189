#!/usr/bin/env bash
# Makes the release archive of a built tree: <out>/tavrin-anpr-<version>-Linux.tar.gz holding
# the installed layout (programs, runtime copy, models, catalogues, model cards, Python
# package, VERSION) under the top folder tavrin-anpr-<version>-Linux/, and puts its line in
# <out>/SHA256SUMS (a line of an earlier archive of the same name is replaced).
#   scripts/release-archive.sh <build-dir> <out-dir> [version]
# The version defaults to the build's (the CMake setting TAVRIN_VERSION); another one is
# written into the copy's VERSION and the Python package's _version.py only, which is how
# rehearsals and the upgrade tests make a second release of one tree without a rebuild.
# Two runs over one build give the same bytes: entries sorted by name, one fixed time
# (SOURCE_DATE_EPOCH, else the time of the last commit), owner and group 0, no gzip time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
mkdir -p "${2:?output folder}"
out="$(cd "$2" && pwd)"
version="${3:-$(head -n1 "$build/share/tavrin-anpr/VERSION")}"
if [[ ! "$version" =~ ^[0-9][0-9A-Za-z.+-]*$ ]]; then
  echo "release-archive: '$version' is not a version (digits, letters, '.', '+', '-')" >&2
  exit 1
fi
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}"

name="tavrin-anpr-$version-Linux"
stage="$(mktemp -d "$out/.stage-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
echo "$version" > "$stage/$name/share/tavrin-anpr/VERSION"
for version_module in "$stage/$name"/lib/python*/dist-packages/tavrin_anpr/_version.py; do
  [[ -f "$version_module" ]] || continue
  sed -i "s/^__version__ = .*/__version__ = \"$version\"/" "$version_module"
done

tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
  --mode='u+rwX,go+rX,go-w' -C "$stage" -cf - "$name" | gzip -n > "$stage/$name.tar.gz"
mv "$stage/$name.tar.gz" "$out/$name.tar.gz"

line="$(cd "$out" && sha256sum "$name.tar.gz")"
{
  if [[ -f "$out/SHA256SUMS" ]]; then
    awk -v file="$name.tar.gz" '$2 != file && $2 != "*" file' "$out/SHA256SUMS"
  fi
  echo "$line"
} | sort -k2 > "$stage/SHA256SUMS"
mv "$stage/SHA256SUMS" "$out/SHA256SUMS"
echo "$out/$name.tar.gz"
