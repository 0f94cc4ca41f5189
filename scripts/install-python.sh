#!/usr/bin/env bash
# Makes `import tavrin_anpr` work for Debian's /usr/bin/python3 without pip: registers the
# package assembled by the build (<build-dir>/python/tavrin_anpr) with a .pth file in the
# interpreter's site directory. Run it again after moving the build; --remove undoes it.
#   scripts/install-python.sh [build-dir] [--remove]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
[[ "$build" == "--remove" ]] && build="$root/build"
python=/usr/bin/python3
site_dir="$("$python" -c 'import site; print(site.getsitepackages()[0])')"
pth="$site_dir/tavrin_anpr.pth"

if [[ " $* " == *" --remove "* ]]; then
  rm -f "$pth"
  echo "removed $pth"
  exit 0
fi

package_root="$(cd "$build/python" && pwd)"
if [[ ! -f "$package_root/tavrin_anpr/__init__.py" ]]; then
  echo "install-python: no package in $package_root; build first (bash scripts/build.sh)" >&2
  exit 1
fi
mkdir -p "$site_dir"
printf '%s\n' "$package_root" >"$pth"
"$python" -c 'import tavrin_anpr; print("tavrin_anpr", tavrin_anpr.__version__, "from", tavrin_anpr.__file__)'
