"""The binding gives the C interface's results on the golden cases: the same
status, codes and distances (data/golden/expected.tsv, which golden_test
holds the exports to), from a path and from an array alike."""

import os

import pytest

import idchar
from conftest import SOURCE_DIR, read_pgm

EXPECTED = os.path.join(SOURCE_DIR, "data", "golden", "expected.tsv")


def expected_results():
    results = {}
    with open(EXPECTED, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            model, name, status, codes, distances = line.rstrip("\n").split("\t")[:5]
            results[model, name] = (
                int(status),
                [int(c, 16) for c in codes.split(",")],
                [int(d) for d in distances.split(",")],
            )
    return results


def golden_cases(golden_dir):
    cases = []
    with open(os.path.join(golden_dir, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            name, *numbers = line.rstrip("\n").split("\t")
            page, left, top, right, bottom, width, height, first, last = map(int, numbers)
            cases.append((name, page, (left, top, right, bottom), width, height, first, last))
    return cases


def box_is_valid(page_shape, box, first, last):
    left, top, right, bottom = box
    return (0 <= left < right <= page_shape[1] and 0 <= top < bottom <= page_shape[0]
            and 0 <= first <= last < idchar.CLASS_COUNT)


@pytest.mark.parametrize("model_name", ["ordinary", "nonfinite", "zerodivisor"])
def test_results_match_the_c_interface(golden_dir, model_name):
    expected = expected_results()
    names = {m for m, _ in expected}
    assert model_name in names, f"expected.tsv has models {sorted(names)}"
    directory = os.path.join(golden_dir, model_name)
    if model_name == "ordinary":
        model = idchar.Model(directory)
    else:
        # The damaged models load, and say what is wrong with them.
        with pytest.warns(idchar.ModelWarning, match="non-finite|divisor"):
            model = idchar.Model(directory)
    compared = refused = 0
    for name, page, box, width, height, first, last in golden_cases(golden_dir):
        # The C record's separate width, height and null page have no Python
        # counterpart: the binding takes the size from the bounds and the array.
        if page < 0 or width != box[2] - box[0] or height != box[3] - box[1]:
            continue
        status, codes, distances = expected[model_name, name]
        path = os.path.join(golden_dir, f"page{page}.pgm")
        pixels = read_pgm(path)
        if not box_is_valid(pixels.shape, box, first, last):
            assert status == 0, name
            with pytest.raises(ValueError):
                model.recognise(path, box, (first, last))
            refused += 1
            continue
        from_path = model.recognise(path, box, (first, last))
        # repr: NaN scores of the damaged models compare equal as text.
        assert repr(model.recognise(pixels, box, (first, last))) == repr(from_path), name
        if status == 0:
            assert from_path == [], name
            refused += 1
            continue
        count = min(10, last - first + 1)
        assert [c.code for c in from_path] == codes[:count], name
        assert [c.distance for c in from_path] == distances[:count], name
        assert codes[count:] == [0xCCCC] * (10 - count), name
        compared += 1
    assert compared > 40 and refused > 5
