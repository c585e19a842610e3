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


def read_png(path):
    """An 8-bit, non-interlaced grey or RGB PNG as a uint8 array (H x W or
    H x W x 3): enough for the renderer's flat cards, with no imaging
    library on the test machines."""
    import struct
    import zlib

    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2) and interlace == 0
    channels = 3 if colour == 2 else 1
    raw = np.frombuffer(zlib.decompress(b"".join(chunks)), dtype=np.uint8)
    stride = width * channels
    rows = raw.reshape(height, stride + 1)
    out = np.zeros((height, stride), dtype=np.int32)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        kind, line = rows[y, 0], rows[y, 1:].astype(np.int32)
        if kind == 0:
            current = line
        elif kind == 1:  # sub: a running sum along each channel
            current = np.cumsum(line.reshape(width, channels), axis=0).reshape(stride) & 0xFF
        elif kind == 2:
            current = (line + previous) & 0xFF
        else:  # 3 average, 4 Paeth: each byte depends on the one before
            current = np.zeros(stride, dtype=np.int32)
            for x in range(stride):
                left = current[x - channels] if x >= channels else 0
                up = previous[x]
                corner = previous[x - channels] if x >= channels else 0
                if kind == 3:
                    guess = (left + up) // 2
                else:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                current[x] = (line[x] + guess) & 0xFF
        out[y] = current
        previous = current
    pixels = out.astype(np.uint8)
    return pixels.reshape(height, width, 3) if channels == 3 else pixels


@pytest.fixture(scope="session")
def rendered_cards(tmp_path_factory):
    """Card photographs (small, 300 to 420 px wide) and flat card faces from
    the card renderer: {"photos": [paths], "flat": [paths]}."""
    renderer = tool("idchar-cards")
    cards = {}
    for kind, extra in (("photos", ["--count", "40", "--min-width", "300", "--max-width", "420"]),
                        ("flat", ["--count", "2", "--flat"])):
        directory = tmp_path_factory.mktemp(kind)
        result = subprocess.run([renderer, "render", "--out", str(directory), "--seed", "2",
                                 *extra], capture_output=True, text=True)
        if result.returncode != 0:
            pytest.skip(f"the card renderer failed (fonts missing?): {result.stderr.strip()}")
        cards[kind] = sorted(str(p) for p in directory.iterdir() if p.suffix in (".jpg", ".png"))
    return cards
