"""read_line and read_card through the binding, where the build has the
reader: the JSON the commands print, the same from pixels as from the file,
the reader's refusals as exceptions, threads equal to serial."""

import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import idchar
from conftest import build_bin, read_png, write_pgm

pytestmark = pytest.mark.skipif(not idchar.HAVE_READER, reason="this build has no reader")


@pytest.fixture(scope="module")
def blank(tmp_path_factory):
    path = tmp_path_factory.mktemp("blank") / "blank.pgm"
    write_pgm(path, np.full((120, 200), 235, dtype=np.uint8))
    return str(path)


def command_json(model, args):
    command = os.path.join(build_bin(), "idchar")
    if not os.access(command, os.X_OK):
        pytest.skip(f"{command} is not built")
    result = subprocess.run([command, *args, "--model", model.directory, "--json"],
                            capture_output=True, text=True)
    assert result.stdout, result.stderr
    return json.loads(result.stdout)


def test_read_card_gives_the_commands_json(seeded_model, rendered_cards, blank):
    paths = rendered_cards["photos"][:4] + rendered_cards["flat"] + [blank]
    found = 0
    for path in paths:
        result = seeded_model.read_card(path)
        assert {"file": path, **result} == command_json(seeded_model, ["read-card", path]), path
        found += "fields" in result
    assert found >= 3, "the rendered cards must be found"


def test_read_line_gives_the_commands_json(seeded_model, rendered_cards):
    path = rendered_cards["flat"][0]
    card = seeded_model.read_card(path)
    for field in ("name", "birth"):
        box = card["fields"][field]["box"]
        result = seeded_model.read_line(path, box, field)
        assert result == command_json(seeded_model, [
            "read-line", path, "--box", ",".join(map(str, box)), "--field", field])


def test_read_card_from_pixels_equals_from_the_file(seeded_model, rendered_cards):
    for path in rendered_cards["flat"]:
        rgb = read_png(path)
        expected = seeded_model.read_card(path)
        assert "fields" in expected
        assert seeded_model.read_card(rgb) == expected
        assert seeded_model.read_card(np.asfortranarray(rgb)) == expected


def test_reader_refusals(seeded_model, rendered_cards):
    rgb = read_png(rendered_cards["flat"][0])
    with pytest.raises(idchar.ReadError, match="field"):
        seeded_model.read_line(rgb, (0, 0, 100, 30), "no-such-field")
    with pytest.raises(ValueError):
        seeded_model.read_line(rgb, (0, 0, rgb.shape[1] + 1, 30), "name")
    with pytest.raises(idchar.ImageFileError):
        seeded_model.read_card("/nonexistent/card.jpg")


def test_threads_read_cards_as_serial(seeded_model, rendered_cards):
    work = rendered_cards["photos"][:12]
    serial = [seeded_model.read_card(p) for p in work]
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(seeded_model.read_card, work)) == serial
