"""`cmake --install` into a new prefix: the installed tv-anpr and Python package find their
models and runtime by themselves, run from another folder with a fresh home and no TAVRIN_*
settings."""
import re
import socket
import subprocess
import time
import urllib.request

import pytest

from packaging_support import SAMPLE, SAMPLE_PLATE, new_user_env, run

READ_SAMPLE = """
import sys
import tavrin_anpr
from tavrin_anpr import _native
assert tavrin_anpr.__file__.startswith(sys.argv[1]), tavrin_anpr.__file__
assert not hasattr(_native, "_time_cpp_entry"), "the benchmark hook is not for the public package"
detector = tavrin_anpr.tv_anpr_detector_v17("640p_fp32")
reader = tavrin_anpr.tv_anpr_ocr_v17("fp32", "eup")
print(tavrin_anpr.tavrin_anpr_from_image_file(detector, reader, sys.argv[2]))
"""


@pytest.fixture(scope="module")
def installed(build, tmp_path_factory):
    """The prefix and its Python package folder."""
    prefix = tmp_path_factory.mktemp("prefix")
    run(["cmake", "--install", build, "--prefix", prefix], build)
    cache = (build / "CMakeCache.txt").read_text()
    python_dir = re.search(r"^TAVRIN_INSTALL_PYTHONDIR:\w+=(.*)$", cache, re.M).group(1)
    return prefix, prefix / python_dir


def test_installed_command_line_reads_the_sample(installed, tmp_path):
    prefix, _ = installed
    printed = run([prefix / "bin" / "tv-anpr", "read", SAMPLE], tmp_path,
                  new_user_env(tmp_path / "home"))
    assert SAMPLE_PLATE in printed


def test_installed_package_reads_the_sample(installed, tmp_path):
    prefix, python_dir = installed
    printed = run(["/usr/bin/python3", "-c", READ_SAMPLE, python_dir, SAMPLE], tmp_path,
                  new_user_env(tmp_path / "home", PYTHONPATH=str(python_dir)))
    assert SAMPLE_PLATE in printed


def test_installed_server_serves_its_documentation_pages(installed, tmp_path):
    """The Swagger UI and ReDoc pages load their browser files from the installed share
    folder, not from the source tree or another host."""
    prefix, _ = installed
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(
        [prefix / "bin" / "tavrin-anpr-server", "--host", "127.0.0.1", "--port", str(port)],
        cwd=tmp_path, env=new_user_env(tmp_path / "home"), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while "Server ready on" not in server.stdout.readline():
            assert server.poll() is None and time.monotonic() < deadline, server.stderr.read()
        base = "http://127.0.0.1:%d" % port
        for path, needle in [("/docs", b"/docs/assets/swagger-ui-bundle.js"),
                             ("/redoc", b"/docs/assets/redoc.standalone.js"),
                             ("/docs/assets/swagger-ui-bundle.js", b"SwaggerUIBundle"),
                             ("/docs/assets/redoc.standalone.js", b"Redoc")]:
            with urllib.request.urlopen(base + path, timeout=10) as answer:
                assert answer.status == 200, path
                assert needle in answer.read(), path
    finally:
        server.terminate()
        server.wait(timeout=30)
        server.stdout.close()
        server.stderr.close()
