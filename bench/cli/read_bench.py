#!/usr/bin/python3
"""Times `tv-anpr read` over a folder of photos with all the CPUs the shell gives it and
under `taskset -c 0`, against the library's one-core pipeline time (pipeline_bench).

    /usr/bin/python3 bench/cli/read_bench.py BUILD_DIR PHOTOS [--count N] [--one-core-ms MS]

PHOTOS is a folder of images, or a data set folder with labels.csv and images/ (its "eval"
photos are used). The photos are read where they are, never copied. BUILD_DIR holds
bin/tv-anpr and, unless --one-core-ms is given, bin/pipeline_bench (-DTAVRIN_BUILD_BENCH=ON).
Goals: all CPUs: CPU per photo <= 1.5 x one-core time, wall per photo <= one-core time /
CPUs x 1.3; taskset -c 0: <= 105 % CPU and wall per photo <= 1.3 x one-core time.
Start-up is included in every figure.
"""
import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

EXTENSIONS = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff"}


def photos_of(folder, count):
    labels = folder / "labels.csv"
    if labels.is_file():
        with labels.open(newline="") as rows:
            names = [row["file"] for row in csv.DictReader(rows) if row.get("split") == "eval"]
        files = [folder / "images" / name for name in sorted(names)]
    else:
        files = sorted(p for p in folder.iterdir() if p.suffix.lower() in EXTENSIONS)
    files = [f for f in files if f.is_file()][:count]
    if not files:
        sys.exit(f"read_bench: no photos in {folder}")
    return files


def one_core_ms(build):
    """pipeline_bench's median pipeline on one-thread sessions, in milliseconds."""
    bench = build / "bin" / "pipeline_bench"
    if not bench.exists():
        sys.exit(f"read_bench: {bench} is missing; build with -DTAVRIN_BUILD_BENCH=ON "
                 "or pass --one-core-ms")
    out = subprocess.run([str(bench), "20"], check=True, capture_output=True, text=True).stdout
    return float(re.search(r"^pipeline_1thread_ms=([0-9.]+)$", out, re.M).group(1))


def timed_read(tv_anpr, photos, prefix, home):
    """Wall and CPU seconds of one `read` run, from /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as times:
        command = prefix + ["/usr/bin/time", "-o", times.name, "-f", "%e %U %S",
                            str(tv_anpr), "read", *map(str, photos), "--confidence", "0"]
        env = dict(os.environ, TAVRIN_ANPR_HOME=home)
        result = subprocess.run(command, capture_output=True, text=True, env=env)
        if result.returncode != 0:
            sys.exit(f"read_bench: read failed ({result.returncode}):\n{result.stdout[-2000:]}"
                     f"{result.stderr[-2000:]}")
        wall, user, system = map(float, times.read().split()[-3:])
        return wall, user + system, result.stdout


def allowed_cpus():
    return len(os.sched_getaffinity(0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("photos", type=Path)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--one-core-ms", type=float)
    args = parser.parse_args()

    tv_anpr = args.build / "bin" / "tv-anpr"
    photos = photos_of(args.photos, args.count)
    one_core = args.one_core_ms or one_core_ms(args.build)
    cpus = allowed_cpus()
    n = len(photos)
    print(f"photos={n} cpus={cpus} load_average={os.getloadavg()[0]:.2f}")
    print(f"one_core_pipeline_ms={one_core:.2f}")

    with tempfile.TemporaryDirectory(prefix="read-bench-") as home:
        # A first run warms the file cache and the model store of the scratch home.
        timed_read(tv_anpr, photos[:1], [], home)
        runs = {"all_cpus": [], "taskset_c0": ["taskset", "-c", "0"]}
        outputs = {}
        figures = {}
        for name, prefix in runs.items():
            wall, cpu, outputs[name] = timed_read(tv_anpr, photos, prefix, home)
            figures[name] = (wall * 1000 / n, cpu * 1000 / n, 100 * cpu / wall)
            print(f"{name}: wall_ms_per_photo={figures[name][0]:.2f} "
                  f"cpu_ms_per_photo={figures[name][1]:.2f} cpu_percent={figures[name][2]:.0f}")
    print(f"load_average_after={os.getloadavg()[0]:.2f}")
    if outputs["all_cpus"] != outputs["taskset_c0"]:
        print("outputs differ between the runs")
        return 1

    wall, cpu, percent = figures["all_cpus"]
    one_wall, _, one_percent = figures["taskset_c0"]
    goals = [
        ("all CPUs: CPU per photo <= 1.5 x one-core", cpu, 1.5 * one_core),
        (f"all CPUs: wall per photo <= one-core / {cpus} x 1.3", wall, one_core / cpus * 1.3),
        ("taskset -c 0: %CPU <= 105", one_percent, 105.0),
        ("taskset -c 0: wall per photo <= 1.3 x one-core", one_wall, 1.3 * one_core),
    ]
    for text, value, limit in goals:
        print(f"{'met ' if value <= limit else 'MISS'} {text}: {value:.2f} (limit {limit:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
