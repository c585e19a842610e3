"""idchar: printed characters of Chinese identity cards, recognised.

    import idchar
    model = idchar.Model()                       # the installed data files
    best = model.recognise("card.png", (120, 40, 144, 68), field="surname")[0]
    print(best.character, best.distance, best.confidence)

A Model is loaded once and shared by every thread of a process; its calls
release the GIL. idchar.dask spreads batches of cards over a Dask cluster.
"""

from ._errors import (
    BoxError,
    Error,
    ImageError,
    ImageFileError,
    ModelLoadError,
    ModelWarning,
    ReadError,
    ReaderUnavailableError,
)
from ._candidates import Candidate, character_of, confidences
from ._model import CLASS_COUNT, FIELDS, HAVE_READER, Model, default_directory

__all__ = [
    "BoxError",
    "CLASS_COUNT",
    "Candidate",
    "Error",
    "FIELDS",
    "HAVE_READER",
    "ImageError",
    "ImageFileError",
    "Model",
    "ModelLoadError",
    "ModelWarning",
    "ReadError",
    "ReaderUnavailableError",
    "character_of",
    "confidences",
    "default_directory",
]
