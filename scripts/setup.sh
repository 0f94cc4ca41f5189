#!/usr/bin/env bash
# Installs everything the project needs to build and test on Debian 12.
# Idempotent: a second run installs nothing and downloads nothing.
#   scripts/setup.sh            what the build and the library's tests need
#   scripts/setup.sh --training also the model-training toolchain, which the training's
#                               own tests need too (scripts/test.sh asks for it)
#   scripts/setup.sh --run      only what building and running tv-anpr needs: no browser,
#                               benchmark or Python test tools (scripts/run.sh asks for it)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl jq
  libopencv-dev libopencv-contrib-dev libjpeg-dev libpng-dev libwebp-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev openssl libarchive-dev
  nlohmann-json3-dev libyaml-cpp-dev
  libsqlite3-dev sqlite3
  libcpp-httplib-dev libcli11-dev libfmt-dev
  libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  wrk  # the HTTP load of bench/server/anpr_throughput.sh
  pybind11-dev python3-dev python3-numpy python3-pil python3-pytest python3-pytest-xdist python3-onnx
  fonts-dejavu-core
  # browser checks of the server's pages: headless Chromium driven by npm playwright-core
  nodejs chromium
  # the lifecycle manager's listing of listening ports (ss, netstat, lsof)
  iproute2 net-tools lsof
)
training_packages=(
  python3-torch python3-torchvision python3-opencv libopenblas0-pthread
  # fonts of the synthetic plate renderer (training/plates/fonts.py)
  fonts-dejavu-core fonts-dejavu-extra fonts-liberation fonts-urw-base35 fonts-open-sans
  fonts-lato fonts-clear-sans fonts-b612 fonts-cantarell fonts-karla fonts-noto-cjk
  fonts-droid-fallback fonts-nanum fonts-unfonts-core fonts-wqy-microhei fonts-ipaexfont-gothic
  fonts-ipafont-gothic fonts-nanum-extra fonts-morisawa-bizud-gothic fonts-sawarabi-gothic
  fonts-takao-gothic fonts-league-spartan
  # narrow DIN-like faces close to real plate lettering
  fonts-opendin fonts-paratype fonts-bebas-neue
  # heavy CJK weights (Black, Medium) for plate lettering
  fonts-noto-cjk-extra
  # a condensed Han face drawn for narrow columns, like the province character of Chinese plates
  fonts-smiley-sans
  # held-out fonts, never used for training data
  fonts-freefont-ttf fonts-roboto-unhinted fonts-baekmuk fonts-wqy-zenhei fonts-vlgothic
  # photo backgrounds and sign lettering of the synthetic scenes (training/scenes)
  mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers opencv-doc fonts-liberation2
)
# npm fetches ONNX Runtime (scripts/fetch-onnxruntime.sh). It comes with the machine's
# Node.js; Debian's own nodejs needs the separate package, which conflicts with a Node.js
# that brings its own npm, so it is asked for only when there is none.
command -v npm >/dev/null || packages+=(npm)
# Wanted by the tests, the benchmarks and the browser checks only.
test_only_packages=(libbenchmark-dev wrk python3-pytest python3-pytest-xdist python3-onnx chromium)
mode="${1:-}"
if [[ "$mode" == "--training" ]]; then
  packages+=("${training_packages[@]}")
elif [[ "$mode" == "--run" ]]; then
  kept=()
  for p in "${packages[@]}"; do
    [[ " ${test_only_packages[*]} " == *" $p "* ]] || kept+=("$p")
  done
  packages=("${kept[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  # On CI the downloaded packages (gigabytes with the training set) are not needed again,
  # and the builds that follow need the disk.
  if [[ "${CI:-}" == true ]]; then "${sudo_cmd[@]}" apt-get clean; fi
fi

"$here/fetch-onnxruntime.sh"

# npm modules of the Node tests (browser checks, MCP client), pinned by
# tests/server/package-lock.json; installed again only when the lock file changes.
browser_tests="$here/../tests/server"
if [[ "$mode" != "--run" ]] && ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.tavrin-lock"; then
  echo "setup: npm ci in tests/server"
  (cd "$browser_tests" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.tavrin-lock"
fi

# Browser files of the API documentation pages (Swagger UI, ReDoc), pinned by
# web/package-lock.json; the build copies their bundles beside the server.
web_assets="$here/../web"
if ! cmp -s "$web_assets/package-lock.json" "$web_assets/node_modules/.tavrin-lock"; then
  echo "setup: npm ci in web"
  (cd "$web_assets" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$web_assets/package-lock.json" "$web_assets/node_modules/.tavrin-lock"
fi
