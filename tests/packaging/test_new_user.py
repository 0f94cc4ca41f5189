"""A new user follows the README: a fresh home, no TAVRIN_* settings, and the README's
command-line and Python examples run exactly as written there. The examples are read out of
README.md, so the README cannot drift from what works."""
import json
import shutil

import pytest

from packaging_support import REPO, SAMPLE_PLATE, new_user_env, readme_example, run


@pytest.fixture
def workdir(tmp_path, build):
    """A working folder laid out like the clone where the README's commands run."""
    work = tmp_path / "work"
    work.mkdir()
    (work / "build").symlink_to(build)
    (work / "samples").symlink_to(REPO / "samples")
    return work


def test_readme_command_line_example(workdir, tmp_path):
    command = readme_example("build/bin/tv-anpr read")
    printed = run(["bash", "-c", command], workdir, new_user_env(tmp_path / "home"))
    assert SAMPLE_PLATE in printed
    results = json.loads((workdir / "out" / "scene-01-plates.json").read_text())
    assert SAMPLE_PLATE in json.dumps(results)
    assert (workdir / "out" / "scene-01-annotated.jpg").stat().st_size > 0


@pytest.mark.parametrize("package_copy", [False, True], ids=["in place", "package folder copied"])
def test_readme_python_example(package_copy, workdir, tmp_path, build):
    package_root = "build/python"  # as the README says to use it in place
    if package_copy:
        elsewhere = tmp_path / "elsewhere"
        shutil.copytree(build / "python" / "tavrin_anpr", elsewhere / "tavrin_anpr",
                        ignore=shutil.ignore_patterns("__pycache__"))
        package_root = str(elsewhere)
    code = readme_example("import tavrin_anpr")
    printed = run(["/usr/bin/python3", "-c", code], workdir,
                  new_user_env(tmp_path / "home", PYTHONPATH=package_root))
    assert SAMPLE_PLATE in printed
