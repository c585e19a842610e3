"""The Python surface: images in every accepted form give the same page,
errors arrive as the documented exceptions with their cause, candidates and
confidences are well formed."""

import os
import pickle

import numpy as np
import pytest

import idchar
from conftest import card_like_page, write_pgm

BOX = (10, 8, 40, 40)


@pytest.fixture(scope="module")
def page():
    return card_like_page(3)


def test_model_load_failure_names_the_directory(tmp_path):
    with pytest.raises(idchar.ModelLoadError, match=str(tmp_path)) as caught:
        idchar.Model(tmp_path)
    assert isinstance(caught.value, OSError)


def test_default_directory_follows_the_environment(monkeypatch, seeded_dir):
    monkeypatch.setenv("IDCHAR_MODEL_DIR", seeded_dir)
    assert idchar.default_directory() == seeded_dir
    assert idchar.Model().directory == seeded_dir


def test_model_is_never_pickled(seeded_model):
    with pytest.raises(TypeError, match="not sent between processes"):
        pickle.dumps(seeded_model)


# Every accepted form of one page, against the plain contiguous grey array.
IMAGE_FORMS = {
    "path": lambda page, tmp: write_pgm(tmp / "p.pgm", page) or str(tmp / "p.pgm"),
    "pathlike": lambda page, tmp: write_pgm(tmp / "p.pgm", page) or (tmp / "p.pgm"),
    "fortran-order": lambda page, tmp: np.asfortranarray(page),
    "column-view": lambda page, tmp: np.repeat(page, 2, axis=1)[:, ::2],
    "row-view": lambda page, tmp: np.repeat(page, 2, axis=0)[::2],
    "reversed-rows": lambda page, tmp: np.ascontiguousarray(page[::-1])[::-1],
    "grey-rgb": lambda page, tmp: np.repeat(page[:, :, None], 3, axis=2),
    "one-channel": lambda page, tmp: page[:, :, None],
    "inside-a-larger-array": lambda page, tmp: np.pad(page, 5)[5:-5, 5:-5],
}


@pytest.mark.parametrize("form", IMAGE_FORMS)
def test_every_image_form_gives_the_same_candidates(seeded_model, page, tmp_path, form):
    expected = seeded_model.recognise(page, BOX)
    assert expected, "the fixture box must have contrast"
    image = IMAGE_FORMS[form](page, tmp_path)
    assert seeded_model.recognise(image, BOX) == expected


def test_colour_becomes_the_commands_luma(seeded_model, page):
    rng = np.random.default_rng(5)
    rgb = rng.integers(0, 256, size=page.shape + (3,), dtype=np.uint8)
    r, g, b = (rgb[:, :, i].astype(np.uint32) for i in range(3))
    luma = ((77 * r + 150 * g + 29 * b + 128) >> 8).astype(np.uint8)
    assert seeded_model.recognise(rgb, BOX) == seeded_model.recognise(luma, BOX)


def test_without_a_box_the_ink_box_is_taken(seeded_model):
    page = np.full((30, 50), 230, dtype=np.uint8)
    page[6:21, 12:31] = 20
    assert seeded_model.recognise(page) == seeded_model.recognise(page, (12, 6, 31, 21))
    assert seeded_model.recognise(np.full((30, 50), 230, dtype=np.uint8)) == []


def test_a_box_without_contrast_gives_no_candidates(seeded_model):
    assert seeded_model.recognise(np.full((30, 30), 128, dtype=np.uint8), (2, 2, 20, 20)) == []


@pytest.mark.parametrize("box", [
    (0, 0, 0, 10),          # empty
    (20, 5, 10, 30),        # inverted
    (-1, 0, 10, 10),        # left of the page
    (150, 30, 161, 48),     # one column past the right edge (160 wide)
    (0, 40, 10, 49),        # one row past the bottom (48 high)
    (0, 0, 2**40, 10),      # beyond any index
])
def test_bad_boxes_raise_box_error_naming_the_box(seeded_model, page, box):
    with pytest.raises(idchar.BoxError, match="box") as caught:
        seeded_model.recognise(page, box)
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("field, error", [
    ("chines", ValueError),
    ((10, 5), ValueError),
    ((-1, 5), ValueError),
    ((0, 4410), ValueError),
    (range(0, 10, 2), ValueError),
    ((1, 2, 3), TypeError),
    (3.5, TypeError),
])
def test_bad_fields(seeded_model, page, field, error):
    with pytest.raises(error):
        seeded_model.recognise(page, BOX, field)


@pytest.mark.parametrize("image, error, cause", [
    (np.zeros((20, 20), dtype=np.float32), idchar.ImageError, "uint8"),
    (np.zeros((20, 20), dtype=np.int8), idchar.ImageError, "uint8"),
    (np.zeros((20, 20, 4), dtype=np.uint8), idchar.ImageError, "20x20x4"),
    (np.zeros((0, 20), dtype=np.uint8), idchar.ImageError, "one row"),
    (np.zeros(20, dtype=np.uint8), idchar.ImageError, "HxW"),
    ([[0, 255], [255, 0]], idchar.ImageError, "list"),
    ("/nonexistent/card.png", idchar.ImageFileError, "/nonexistent/card.png"),
])
def test_bad_images(seeded_model, image, error, cause):
    with pytest.raises(error, match=cause):
        seeded_model.recognise(image, (0, 0, 1, 1))


@pytest.mark.parametrize("content", [b"", b"\x89PNG\r\n\x1a\n" + b"\0" * 40, b"P5\n40 40\n255\n\0\0"])
def test_undecodable_files_raise_image_error(seeded_model, tmp_path, content):
    path = tmp_path / "bad.png"
    path.write_bytes(content)
    with pytest.raises(idchar.ImageError):
        seeded_model.recognise(path, (0, 0, 1, 1))


@pytest.mark.parametrize("field, count", [
    ("chinese", 10), ("surname", 10), ("number", 10), ((5, 7), 3), (range(100, 101), 1),
])
def test_candidates_are_ranked_within_the_field(seeded_model, page, field, count):
    candidates = seeded_model.recognise(page, BOX, field)
    first, last = idchar.FIELDS[field] if isinstance(field, str) else (
        (field.start, field.stop - 1) if isinstance(field, range) else field)
    assert len(candidates) == min(count, last - first + 1)
    assert all(first <= c.class_index <= last for c in candidates)
    assert [c.score for c in candidates] == sorted(c.score for c in candidates)
    assert all(c.code == seeded_model.code_of(c.class_index) for c in candidates)
    assert sum(c.confidence for c in candidates) == pytest.approx(1.0)
    assert [c.confidence for c in candidates] == sorted((c.confidence for c in candidates),
                                                         reverse=True)


def test_characters_of_codes():
    assert idchar.character_of(0xF5CD) == "王"  # bytes CD F5
    assert idchar.character_of(0x0037) == "7"
    assert idchar.character_of(0x0058) == "X"


def test_confidences_of_damaged_scores():
    assert idchar.confidences([float("nan"), 3.0, float("inf")]) == [0.0, 1.0, 0.0]
    assert idchar.confidences([float("nan")] * 2) == [0.0, 0.0]
    equal = idchar.confidences([5.0, 5.0])
    assert equal == [0.5, 0.5]


@pytest.mark.skipif(idchar.HAVE_READER, reason="this build has the reader")
def test_reader_functions_say_the_reader_is_missing(seeded_model, page):
    with pytest.raises(idchar.ReaderUnavailableError, match="no reader"):
        seeded_model.read_card(page)
    with pytest.raises(NotImplementedError):
        seeded_model.read_line(page, (0, 0, 50, 20), "name")
