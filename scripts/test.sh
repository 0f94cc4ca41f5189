#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build, the same tests
# under the address and undefined-behaviour sanitizers, the server core's concurrency tests
# under the thread sanitizer, and the Python tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
jobs="${TAVRIN_BUILD_JOBS:-$(nproc)}"

echo "== build (release) =="
bash scripts/build.sh build
echo "== tests (release) =="
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build (sanitizers) =="
bash scripts/build.sh build-asan -DTAVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests (sanitizers) =="
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" ctest --output-on-failure -j "$jobs")

echo "== build (thread sanitizer: the server core's concurrency tests) =="
cmake -S "$root" -B build-tsan -G Ninja -DTAVRIN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target server_core_test model_management_test health_monitor_test
echo "== tests (thread sanitizer) =="
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L tsan --output-on-failure -j "$jobs")

python_tests=$(git ls-files '*test_*.py' '*_test.py' | grep -v '^tests/fixtures/' || true)
if [[ -n "$python_tests" ]]; then
  echo "== Python tests =="
  # The tavrin_anpr package is assembled in build/python by the release build above.
  # shellcheck disable=SC2086
  PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 -m pytest -q $python_tests
fi
