#!/usr/bin/env bash
# Installs what is needed, builds, and reads the plates of the shipped sample photo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build

if [[ -x build/bin/tv-anpr && -f samples/scene-01.jpg ]]; then
  # Prints the plates it reads and writes the annotated copy and the results file to out/.
  mkdir -p out
  build/bin/tv-anpr read samples/scene-01.jpg --output out/scene-01-annotated.jpg \
    --json out/scene-01-plates.json
else
  # Until the command line lands, show that the library and its model runtime load.
  echo "tv-anpr is not built yet; checking the model runtime instead"
  build/bin/onnx_runtime_test --gtest_brief=1
fi
