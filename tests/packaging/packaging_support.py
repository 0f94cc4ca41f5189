"""Shared pieces of the packaging tests: the build under test (the one whose tavrin_anpr
package is on the path, as scripts/test.sh sets it) and a new user's surroundings: a fresh
home and none of the TAVRIN_* settings."""
import os
import subprocess
from pathlib import Path

import tavrin_anpr

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(tavrin_anpr.__file__).resolve().parents[2]
SAMPLE = REPO / "samples" / "scene-01.jpg"
SAMPLE_PLATE = "RH983QD"  # the plate of the sample scene (samples/scene-01.json)


def new_user_env(home, **settings):
    """The caller's environment without any TAVRIN_* setting or PYTHONPATH, with HOME a new
    folder (so the model store starts empty in the default place) and `settings` added."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIN_") and k != "PYTHONPATH"}
    home.mkdir(parents=True, exist_ok=True)
    env["HOME"] = str(home)
    env.update(settings)
    return env


def run(command, cwd, env=None):
    """Runs `command` in `cwd` and returns its standard output; a failure shows both outputs."""
    done = subprocess.run([str(part) for part in command], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, "%s exited with %d\n%s\n%s" % (
        command, done.returncode, done.stdout, done.stderr)
    return done.stdout


def readme_example(words):
    """The README's indented code block that holds a line beginning with `words` (blocks end
    at a blank line), as text."""
    blocks, block = [], []
    for line in (REPO / "README.md").read_text().splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append("\n".join(block))
            block = []
    found = [b for b in blocks if any(line.startswith(words) for line in b.splitlines())]
    assert len(found) == 1, "README.md has %d examples with a line %r" % (len(found), words)
    return found[0]
