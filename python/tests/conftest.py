"""Fixtures of the Python tests: the build's tools, seeded data files and the
golden pages. Run from the build tree's package:
    PYTHONPATH=BUILD/python /usr/bin/python3 -m pytest python/tests
IDCHAR_BUILD_BIN names the build's bin/ when it is not the package's."""

import os
import subprocess

import numpy as np
import pytest

import idchar
from idchar import _data_dirs

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_bin():
    return os.environ.get("IDCHAR_BUILD_BIN") or _data_dirs.DATA_DIRS[0]


def tool(name):
    path = os.path.join(build_bin(), name)
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return path


def read_pgm(path):
    """A binary PGM (P5, 8-bit) as an H x W uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P5" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(fields[4], dtype=np.uint8, count=width * height).reshape(height, width)


def write_pgm(path, pixels):
    height, width = pixels.shape
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(np.ascontiguousarray(pixels, dtype=np.uint8).tobytes())


@pytest.fixture(scope="session")
def seeded_dir(tmp_path_factory):
    """Seeded data files (the test-data writer's model 7)."""
    directory = tmp_path_factory.mktemp("seeded")
    subprocess.run([tool("make_test_data"), "--seed", "7", "--out", str(directory)], check=True)
    return str(directory)


@pytest.fixture(scope="session")
def seeded_model(seeded_dir):
    return idchar.Model(seeded_dir)


@pytest.fixture(scope="session")
def golden_dir(tmp_path_factory):
    """The golden pages, cases and models, as golden_test makes them."""
    directory = tmp_path_factory.mktemp("golden")
    subprocess.run([tool("golden_dump"), str(directory)], check=True)
    return str(directory)


def card_like_page(seed, height=48, width=160):
    """A light page with a few dark strokes: boxes over it have contrast."""
    rng = np.random.default_rng(seed)
    page = rng.integers(200, 256, size=(height, width), dtype=np.uint8)
    for _ in range(12):
        y, x = rng.integers(0, height - 6), rng.integers(0, width - 20)
        h, w = rng.integers(2, 6), rng.integers(4, 20)
        page[y : y + h, x : x + w] = rng.integers(0, 60)
    return page
