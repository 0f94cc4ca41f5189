#!/usr/bin/env bash
# Installs what is needed, builds the command line with its models and runtime copy (not the
# tests: scripts/test.sh builds everything), and reads the plates of the shipped sample photo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh --run
# Configuring places the runtime copy in build/lib; tv-anpr brings the shipped models into
# build/share/tavrin-anpr/models and the runtime probe beside itself.
cmake -S "$root" -B build -G Ninja >/dev/null
cmake --build build -j "${TAVRIN_BUILD_JOBS:-$(nproc)}" --target tv-anpr

# Prints the plates it reads and writes the annotated copy and the results file to out/.
mkdir -p out
build/bin/tv-anpr read samples/scene-01.jpg --output out/scene-01-annotated.jpg \
  --json out/scene-01-plates.json
