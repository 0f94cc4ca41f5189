"""A release as a user meets it: the archive the build makes (scripts/release-archive.sh),
the README's first installation with tavrin-anpr-install --into, a detached server started
from the installation, and `tv-anpr server upgrade` from a folder holding a newer archive
while a client keeps probing the server and posting recognitions. The two releases are
archives of this one build with different version texts, so no second build is needed.

The tests run in file order on one installation and one server: a damaged archive, the
upgrade, the upgrade that finds nothing newer, and a new version that cannot start."""
import json
import re
import shutil
import socket
import subprocess
import tarfile
import threading
import time
import urllib.request
import uuid
from pathlib import Path

import pytest

from packaging_support import REPO, SAMPLE, new_user_env, readme_example, run

ARCHIVE_SCRIPT = REPO / "scripts" / "release-archive.sh"


def free_port_pair():
    """A port whose next port is free too (the upgrade's trial server takes port + 1), below
    the kernel's range of ports handed to outgoing connections."""
    for port in range(21000 + uuid.uuid4().int % 9000, 32000, 7):
        try:
            for p in (port, port + 1):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", p))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port pair")


def make_archive(build, out, version):
    """The release archive of the build as `version`, listed in out/SHA256SUMS."""
    printed = run(["bash", ARCHIVE_SCRIPT, build, out, version], REPO)
    return Path(printed.strip().splitlines()[-1])


def health(port, timeout=1.0):
    """The server's health reply, or None when nothing answers."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/api/health" % port, timeout=timeout) as r:
            return json.loads(r.read())
    except (OSError, ValueError):
        return None


def post_recognition(port, timeout=10.0):
    """Posts the sample scene to /api/anpr; its reply, or None when that fails."""
    boundary = uuid.uuid4().hex
    body = (b"--%s\r\nContent-Disposition: form-data; name=\"image\"; filename=\"scene.jpg\"\r\n"
            b"Content-Type: image/jpeg\r\n\r\n" % boundary.encode() + SAMPLE.read_bytes() +
            b"\r\n--%s--\r\n" % boundary.encode())
    request = urllib.request.Request(
        "http://127.0.0.1:%d/api/anpr" % port, data=body, method="POST",
        headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as r:
            reply = json.loads(r.read())
            return reply if reply.get("success") else None
    except (OSError, ValueError):
        return None


class Client:
    """Probes /api/health and posts a recognition, each every 100 ms, in two threads, and
    records each answer's time and outcome."""

    def __init__(self, port):
        self.port = port
        self.probes = []  # (time, version or None)
        self.posts = []  # (time, succeeded)
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._every_100ms, args=(self._probe,)),
                         threading.Thread(target=self._every_100ms, args=(self._post,))]

    def _probe(self):
        reply = health(self.port)
        self.probes.append((time.monotonic(), reply.get("version") if reply else None))

    def _post(self):
        self.posts.append((time.monotonic(), post_recognition(self.port) is not None))

    def _every_100ms(self, step):
        while not self._stop.is_set():
            started = time.monotonic()
            step()
            self._stop.wait(max(0.0, 0.1 - (time.monotonic() - started)))

    def __enter__(self):
        for thread in self._threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for thread in self._threads:
            thread.join()

    def windows_without_server(self):
        """The spans (seconds) from the last answered probe before each run of unanswered
        ones to the first answered probe after it."""
        spans, last_answered, in_gap = [], None, False
        for at, version in self.probes:
            if version is None:
                in_gap = True
            else:
                if in_gap and last_answered is not None:
                    spans.append(at - last_answered)
                in_gap, last_answered = False, at
        return spans


@pytest.fixture(scope="module")
def release(build, tmp_path_factory):
    """The release folders, a first installation made with the README's commands, and its
    server running detached on a free port. Stops its servers at the end."""
    work = tmp_path_factory.mktemp("release")
    old = (build / "share" / "tavrin-anpr" / "VERSION").read_text().strip()
    new = "%d.0.0" % (int(old.split(".")[0]) + 1)
    started = time.monotonic()
    downloads = work / "downloads"
    first = make_archive(build, downloads, old)
    newer = make_archive(build, work / "newer", new)
    archive_seconds = time.monotonic() - started

    port = free_port_pair()
    env = new_user_env(work / "home", ANPR_PORT=str(port))
    install = readme_example("tar -xzf tavrin-anpr-")
    assert "tavrin-anpr-%s-Linux" % old in install, "the README installs version %s" % old
    installed = run(["bash", "-c", "set -e\n" + install + "\ntv-anpr server start --daemon"],
                    downloads, env)
    root = work / "home" / "tavrin-anpr"
    env["PATH"] = "%s:%s" % (root / "current" / "bin", env["PATH"])
    info = {"old": old, "new": new, "root": root, "port": port, "env": env, "work": work,
            "newer": newer.parent, "first": first, "installed": installed,
            "archive_seconds": archive_seconds}
    yield info
    # Only this test's servers: the configured one and whatever holds the trial port, stopped
    # with the first version's program (whatever "current" names by now).
    tv_anpr = root / "versions" / old / "bin" / "tv-anpr"
    for target in ([], ["--port", str(port)], ["--port", str(port + 1)]):
        subprocess.run([tv_anpr, "server", "stop"] + target, env=env, capture_output=True,
                       timeout=60)


def upgrade(release, source):
    """`tv-anpr server upgrade` from the installation with `source` as its release folder."""
    return subprocess.run(
        ["tv-anpr", "server", "upgrade", "--pip-args", "--source %s" % source],
        env=release["env"], cwd=release["work"], capture_output=True, text=True, timeout=300)


def listener_pid(port):
    """The PID of the process listening on 127.0.0.1:port (from ss), or None."""
    listing = subprocess.run(["ss", "-Hltnp", "sport = :%d" % port], capture_output=True,
                             text=True).stdout
    found = re.search(r"pid=(\d+)", listing)
    return int(found.group(1)) if found else None


def current(release):
    return (release["root"] / "current").readlink().as_posix()


def test_archive_is_reproducible_and_holds_the_installed_layout(release, build, tmp_path):
    again = make_archive(build, tmp_path, release["old"])
    assert again.read_bytes() == release["first"].read_bytes()
    sums = (release["first"].parent / "SHA256SUMS").read_text().splitlines()
    assert len(sums) == 1 and sums[0].endswith("  " + release["first"].name)
    with tarfile.open(release["first"]) as archive:
        members = {m.name: m for m in archive.getmembers()}
    top = "tavrin-anpr-%s-Linux/" % release["old"]
    for path in ["bin/tv-anpr", "bin/tavrin-anpr-server", "bin/tavrin-anpr-install",
                 "bin/tavrin-ort-probe", "lib/libonnxruntime.so", "share/tavrin-anpr/VERSION",
                 "share/tavrin-anpr/models/catalog.json", "share/tavrin-anpr/runtime/catalog.json",
                 "share/doc/tavrin-anpr/README-reader.md"]:
        assert top + path in members, path
    assert any(re.match(top + r"lib/python3\.\d+/dist-packages/tavrin_anpr/_native", name)
               for name in members)
    assert {(m.uid, m.gid, m.mtime) for m in members.values()} == {
        (0, 0, members[top + "bin/tv-anpr"].mtime)}


def test_first_installation_serves_from_current(release):
    assert current(release) == "versions/" + release["old"]
    assert 'export PATH="%s:$PATH"' % (release["root"] / "current" / "bin") in release["installed"]
    assert health(release["port"])["version"] == release["old"]


def test_damaged_archive_leaves_the_running_server_untouched(release):
    pid = listener_pid(release["port"])
    damaged = release["work"] / "damaged"
    damaged.mkdir()
    shutil.copy(release["newer"] / ("tavrin-anpr-%s-Linux.tar.gz" % release["new"]), damaged)
    (damaged / "SHA256SUMS").write_text(
        "0" * 64 + "  tavrin-anpr-%s-Linux.tar.gz\n" % release["new"])
    done = upgrade(release, damaged)
    assert done.returncode != 0
    assert "SHA-256 does not match SHA256SUMS\n  Old server unchanged — no downtime.\n" in done.stdout
    assert "[2/5]" not in done.stdout
    assert listener_pid(release["port"]) == pid
    assert current(release) == "versions/" + release["old"]


def test_upgrade_swaps_the_server_and_keeps_history(release):
    port, old, new = release["port"], release["old"], release["new"]
    before = post_recognition(port)
    assert before, "the old server reads the sample"
    with Client(port) as client:
        time.sleep(0.5)
        started = time.monotonic()
        done = upgrade(release, release["newer"])
        upgrade_seconds = time.monotonic() - started
        time.sleep(0.5)
    assert done.returncode == 0, done.stdout + done.stderr
    steps = ["[1/5] Upgrading package (old server still serving)...",
             "  Upgraded: %s -> %s" % (old, new),
             "[2/5] Starting new server on temp port %d (old still on %d)..." % (port + 1, port),
             "[3/5] Waiting for new server to load models...",
             "  New server healthy! (version: %s)" % new,
             "[4/5] Swapping: kill old (PID ",
             "[5/5] Verifying on port %d..." % port,
             "  Server live! Version: %s\n  Upgrade verified — zero downtime!" % new]
    positions = [done.stdout.find(step) for step in steps]
    assert -1 not in positions and positions == sorted(positions), done.stdout

    assert health(port)["version"] == new
    assert current(release) == "versions/" + new
    assert (release["root"] / "versions" / old / "bin" / "tv-anpr").is_file()
    with urllib.request.urlopen("http://127.0.0.1:%d/api/history/%d"
                                % (port, before["detection_id"])) as r:
        assert json.loads(r.read())["id"] == before["detection_id"]

    # The only time without a server is the swap: one window, a few seconds at most.
    windows = client.windows_without_server()
    served = [version for _, version in client.probes if version]
    failed_posts = sum(1 for _, ok in client.posts if not ok)
    print("\narchives: %.1f s for two; upgrade: %.1f s; windows without a server: %s s; "
          "probes: %d; posts: %d, failed: %d" % (
              release["archive_seconds"], upgrade_seconds, ["%.2f" % w for w in windows],
              len(client.probes), len(client.posts), failed_posts))
    assert len(windows) <= 1 and all(w < 15 for w in windows), windows
    assert served[0] == old and served[-1] == new
    assert any(ok for _, ok in client.posts)


def test_upgrade_when_already_newest_still_swaps(release):
    done = upgrade(release, release["newer"])
    assert done.returncode == 0, done.stdout + done.stderr
    assert "  Already at latest version (%s)\n" % release["new"] in done.stdout
    assert "  Server live! Version: %s\n" % release["new"] in done.stdout
    assert current(release) == "versions/" + release["new"]


def test_new_version_that_cannot_start_leaves_the_old_one_serving(release):
    """A release whose server program exits at once: the trial on port + 1 fails, the old
    server keeps its port and "current" goes back to the version that serves."""
    broken_version = "%d.0.0" % (int(release["new"].split(".")[0]) + 1)
    folder = release["work"] / "broken"
    folder.mkdir()
    top = folder / ("tavrin-anpr-%s-Linux" % broken_version)
    (top / "bin").mkdir(parents=True)
    (top / "bin" / "tavrin-anpr-server").write_text("#!/bin/sh\nexit 1\n")
    (top / "bin" / "tavrin-anpr-server").chmod(0o755)
    (top / "share" / "tavrin-anpr").mkdir(parents=True)
    (top / "share" / "tavrin-anpr" / "VERSION").write_text(broken_version + "\n")
    name = top.name + ".tar.gz"
    with tarfile.open(folder / name, "w:gz") as archive:
        archive.add(top, arcname=top.name)
    shutil.rmtree(top)
    run(["bash", "-c", "sha256sum %s > SHA256SUMS" % name], folder)

    pid = listener_pid(release["port"])
    done = upgrade(release, folder)
    assert done.returncode != 0
    assert ("  Failed to start new server on temp port.\n  Installation back on %s (%s stays in "
            % (release["new"], broken_version)) in done.stdout, done.stdout
    assert done.stdout.endswith("  Old server unchanged — no downtime.\n"), done.stdout
    assert listener_pid(release["port"]) == pid
    assert health(release["port"])["version"] == release["new"]
    assert current(release) == "versions/" + release["new"]
