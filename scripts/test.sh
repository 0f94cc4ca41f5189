#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build, the same tests
# under the address and undefined-behaviour sanitizers, the server core's concurrency tests
# under the thread sanitizer, the Python tests of the package and its packaging, and the
# model-training tests. A skipped Python test fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# --training: the training tests need PyTorch, OpenCV for Python and the renderer's fonts
# and backgrounds.
bash scripts/setup.sh --training
jobs="${TAVRIN_BUILD_JOBS:-$(nproc)}"
# A test that hangs fails after this many seconds instead of holding up the whole run (the
# slowest test needs well under a minute; sanitizer builds are several times slower).
test_timeout=600

# The builds need several gigabytes: say what the disk has, so that a full disk is plain.
disk_free() { df -h --output=avail . | tail -1 | tr -d ' '; }

echo "== build (release; $(disk_free) free) =="
bash scripts/build.sh build
echo "== tests (release) =="
(cd build && ctest --output-on-failure --timeout "$test_timeout" -j "$jobs")

echo "== build (sanitizers; $(disk_free) free) =="
bash scripts/build.sh build-asan -DTAVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests (sanitizers) =="
# The leak report's list of suppressions used would land in the standard error that tests
# compare; suppressed leaks stay suppressed without it.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp":print_suppressions=0 ctest --output-on-failure --timeout "$test_timeout" -j "$jobs")

# On CI the sanitizer tree is not needed again, and the disk it holds may be what the next
# build lacks; a developer's tree stays for incremental builds.
if [[ "${CI:-}" == true ]]; then rm -rf build-asan; fi

echo "== build (thread sanitizer: the server core's concurrency tests; $(disk_free) free) =="
cmake -S "$root" -B build-tsan -G Ninja -DTAVRIN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target server_core_test model_management_test health_monitor_test
echo "== tests (thread sanitizer) =="
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L tsan --output-on-failure --timeout "$test_timeout" -j "$jobs")

# Two separate runs, so that a failure of one group (even at collection) never hides the
# other's results; each prints its counts. The tavrin_anpr package is the one the release
# build assembled in build/python.
run_pytest() {
  PYTHONPATH="$root/build/python:$root/scripts${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 -m pytest -q -rs -p pytest_no_skips "$@"
}
# (scripts/ holds the test command's own pytest plugin, not tests.)
mapfile -t python_tests < <(git ls-files '*test_*.py' '*_test.py' |
  grep -v -e '^tests/fixtures/' -e '^scripts/')
package_tests=() training_tests=()
for test in "${python_tests[@]}"; do
  if [[ "$test" == training/* ]]; then training_tests+=("$test"); else package_tests+=("$test"); fi
done
if ((${#package_tests[@]} == 0 || ${#training_tests[@]} == 0)); then
  echo "test: the package or the training tests are missing from git ls-files" >&2
  exit 1
fi
status=0
echo "== Python tests: package and packaging (${#package_tests[@]} files) =="
run_pytest "${package_tests[@]}" || status=$?
echo "== Python tests: model training (${#training_tests[@]} files) =="
# The training tests train small networks: one pytest worker per job.
run_pytest -n "$jobs" "${training_tests[@]}" || status=$?
exit "$status"
