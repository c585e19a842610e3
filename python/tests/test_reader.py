"""read_line and read_card through the binding, where the build has the
reader: the dicts the commands print, the same from a file and from its
pixels, the reader's refusals as ReadError, threads equal to serial."""

import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import idchar
from conftest import build_bin, card_like_page, read_pgm, write_pgm

pytestmark = pytest.mark.skipif(not idchar.HAVE_READER, reason="this build has no reader")


@pytest.fixture(scope="module")
def model():
    """The data files of the build's bin/, which the command reads too."""
    try:
        return idchar.Model(build_bin())
    except idchar.ModelLoadError:
        pytest.skip(f"no data files in {build_bin()}")


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    """Grey files: blank, noise with strokes, and the bundled samples."""
    directory = tmp_path_factory.mktemp("reader")
    paths = []
    blank = directory / "blank.pgm"
    write_pgm(blank, np.full((120, 200), 235, dtype=np.uint8))
    paths.append(str(blank))
    for seed in range(3):
        path = directory / f"strokes{seed}.pgm"
        write_pgm(path, card_like_page(seed, height=240, width=380))
        paths.append(str(path))
    return paths


def command_json(args):
    command = os.path.join(build_bin(), "idchar")
    if not os.access(command, os.X_OK):
        pytest.skip(f"{command} is not built")
    probe = subprocess.run([command, args[0], "--help"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"idchar has no {args[0]} command")
    result = subprocess.run([command, *args, "--json"], capture_output=True, text=True)
    return json.loads(result.stdout)


def test_read_card_gives_the_commands_json(model, images):
    for path in images:
        assert model.read_card(path) == command_json(["read-card", path]), path


def test_read_card_from_pixels_equals_from_the_file(model, images):
    for path in images:
        assert model.read_card(read_pgm(path)) == model.read_card(path), path


def test_read_line_refusals_are_read_errors(model, images):
    page = read_pgm(images[1])
    with pytest.raises(idchar.ReadError):
        model.read_line(page, (0, 0, 100, 30), "no-such-field")
    with pytest.raises(ValueError):
        model.read_line(page, (0, 0, page.shape[1] + 1, 30), "name")


def test_threads_read_cards_as_serial(model, images):
    work = images * 4
    serial = [model.read_card(p) for p in work]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(model.read_card, work)) == serial
