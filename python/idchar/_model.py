"""The loaded model: recognition of character boxes and reading of lines and
cards, shareable between threads."""

from __future__ import annotations

import operator
import os
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import _data_dirs, _idchar
from ._candidates import Candidate, make_candidates
from ._errors import ModelWarning

_DATA_FILES = ("IdCardCode.dat", "chinese.lib")

# Class ranges of the named fields, first and last inclusive.
FIELDS: Dict[str, Tuple[int, int]] = {
    "chinese": (0, 4398),
    "surname": (0, 712),
    "number": (4399, 4409),
}

CLASS_COUNT: int = _idchar.CLASS_COUNT
HAVE_READER: bool = _idchar.HAVE_READER

Field = Union[str, Tuple[int, int], range]
Box = Sequence[int]


def default_directory() -> str:
    """The directory Model() loads from: IDCHAR_MODEL_DIR when set; otherwise
    the package's own directory when it holds both data files (an installed
    package); otherwise the build's bin/ (a package in the build tree)."""
    env = os.environ.get("IDCHAR_MODEL_DIR")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    for directory in [here, *_data_dirs.DATA_DIRS]:
        if all(os.path.isfile(os.path.join(directory, f)) for f in _DATA_FILES):
            return directory
    return here


def _class_range(field: Field) -> Tuple[int, int]:
    if isinstance(field, str):
        try:
            return FIELDS[field]
        except KeyError:
            raise ValueError(
                f"unknown field {field!r}: use one of {', '.join(FIELDS)} or (first, last)"
            ) from None
    if isinstance(field, range):
        if field.step != 1 or len(field) == 0:
            raise ValueError(f"a class range must be a non-empty range with step 1, not {field!r}")
        first, last = field.start, field.stop - 1
    else:
        try:
            first, last = (operator.index(v) for v in field)
        except (TypeError, ValueError):
            raise TypeError(
                f"field must be a name or (first, last) class indices, not {field!r}"
            ) from None
    if not 0 <= first <= last < CLASS_COUNT:
        raise ValueError(f"class range {first}..{last} is not within 0..{CLASS_COUNT - 1}")
    return first, last


def _box(box: Box) -> Tuple[int, int, int, int]:
    try:
        values = tuple(operator.index(v) for v in box)
    except TypeError:
        raise TypeError(f"box must be (left, top, right, bottom) integers, not {box!r}") from None
    if len(values) != 4:
        raise TypeError(f"box must be (left, top, right, bottom), not {box!r}")
    limit = 2**31 - 1
    if any(not -limit <= v <= limit for v in values):
        from ._errors import BoxError

        raise BoxError(f"box {values} does not fit the image")
    return values  # type: ignore[return-value]


def _image(image: Any) -> Any:
    if isinstance(image, (str, bytes, os.PathLike)):
        return os.fsdecode(os.fspath(image))
    return image


class Model:
    """The two data files loaded once; one object serves any number of threads.

    Model(directory=None) loads IdCardCode.dat and chinese.lib from
    `directory`, or from :func:`default_directory`. Raises ModelLoadError
    (an OSError) when a file is missing or damaged; warns (ModelWarning)
    for each fault of a model that loads but looks wrong.

    Every method releases the GIL while it works, each call on a context of
    its own, so a ThreadPoolExecutor over one Model scales with the cores.
    Images are numpy uint8 arrays, grey (H x W) or RGB (H x W x 3), or paths
    of PNG, JPEG, BMP or PGM files. Boxes are (left, top, right, bottom) in
    pixels, right and bottom exclusive.
    """

    def __init__(self, directory: Optional[Union[str, os.PathLike]] = None) -> None:
        path = default_directory() if directory is None else os.fsdecode(os.fspath(directory))
        self._native = _idchar.Model(path)
        for message in self._native.warnings:
            warnings.warn(f"{path}: {message}", ModelWarning, stacklevel=2)

    @property
    def directory(self) -> str:
        """The directory the data files were read from."""
        return self._native.directory

    def __repr__(self) -> str:
        return f"idchar.Model({self.directory!r})"

    def __reduce__(self) -> Any:
        raise TypeError(
            "an idchar.Model is not sent between processes: load one in each "
            "(idchar.dask does this once per worker)"
        )

    def code_of(self, class_index: int) -> int:
        """The GBK code of a class (0 <= class_index < 4410)."""
        return self._native.code_of(operator.index(class_index))

    def recognise(
        self, page: Any, box: Optional[Box] = None, field: Field = "chinese"
    ) -> List[Candidate]:
        """The ten most likely characters of one box, best first.

        box: (left, top, right, bottom), right and bottom exclusive; None
        takes the box around the ink of the whole image, as `idchar
        recognise` does without --box.

        field: "chinese" (classes 0-4398), "surname" (0-712), "number"
        (0-9 and X, 4399-4409), or (first, last) classes inclusive; a range
        of fewer than ten classes gives that many candidates.

        Returns [] when the box has no contrast (the C interface's status 0)
        or, without a box, the image has no ink.
        Raises BoxError for a box outside the image, ImageError or
        ImageFileError for an unusable image, ValueError for a bad field.
        """
        first, last = _class_range(field)
        bounds = None if box is None else _box(box)
        raw = self._native.recognise(_image(page), bounds, first, last)
        return make_candidates(raw)

    def read_line(self, image: Any, box: Box, field: str) -> Dict[str, Any]:
        """One printed field line inside `box`, as the dict `idchar read-line
        --json` prints. field: name, sex, ethnic, birth, address, number,
        authority or validity. Raises ReadError for a field or box the reader
        refuses, ReaderUnavailableError when this build has no reader."""
        left, top, right, bottom = _box(box)
        return self._native.read_line(_image(image), left, top, right, bottom, str(field))

    def read_card(self, image: Any) -> Dict[str, Any]:
        """A photograph or scan of a card's front or back, as the dict
        `idchar read-card --json` prints; with no card found the dict has
        "error": "no card found". Raises ReaderUnavailableError when this
        build has no reader."""
        return self._native.read_card(_image(image))
