"""What runs inside the Dask workers: one Model per worker process, loaded on
first use (or at start by ModelPreload) and shared by the worker's threads,
and the per-partition loop that turns each input into one record."""

from __future__ import annotations

import threading
from typing import Any, Callable, Dict, List, Optional, Sequence

from distributed.diagnostics.plugin import WorkerPlugin

import idchar

# Failures of one input: they become its error record. Anything else (a
# missing data file, a build without the reader, a bug) fails the task, so a
# misconfigured worker is noticed instead of filling the output with errors.
_INPUT_ERRORS = (idchar.ImageError, idchar.ImageFileError, idchar.BoxError, idchar.ReadError)

_models: Dict[Optional[str], idchar.Model] = {}
_models_lock = threading.Lock()


def model_for(directory: Optional[str]) -> idchar.Model:
    """This process's model of `directory` (None: the worker's default)."""
    with _models_lock:
        model = _models.get(directory)
        if model is None:
            model = idchar.Model(directory)
            _models[directory] = model
        return model


class ModelPreload(WorkerPlugin):
    """Loads the model when a worker starts (also a replacement for a worker
    that died), so a worker without data files fails before taking work."""

    def __init__(self, directory: Optional[str]) -> None:
        self.directory = directory

    def setup(self, worker: Any) -> None:
        model_for(self.directory)


def describe_path(item: Any) -> Dict[str, Any]:
    return {"path": str(item)}


def error_record(base: Dict[str, Any], error: BaseException) -> Dict[str, Any]:
    return {**base, "error": str(error), "error_type": type(error).__name__}


def process_partition(
    items: Sequence[Any],
    work: Callable[[idchar.Model, Any], Dict[str, Any]],
    describe: Callable[[Any], Dict[str, Any]],
    directory: Optional[str],
) -> List[Dict[str, Any]]:
    """One record per item, in order: describe(item) joined with work(model,
    item), or with the error when the item cannot be read."""
    model = model_for(directory)
    records = []
    for item in items:
        base = describe(item)
        try:
            records.append({**base, **work(model, item)})
        except _INPUT_ERRORS as error:
            records.append(error_record(base, error))
        except OSError as error:
            if isinstance(error, idchar.ModelLoadError):
                raise
            records.append(error_record(base, error))
    return records


def read_card(model: idchar.Model, path: Any) -> Dict[str, Any]:
    return model.read_card(path)


def candidates_of(candidates: Sequence[idchar.Candidate]) -> List[Dict[str, Any]]:
    return [
        {"character": c.character, "code": c.code, "distance": c.distance,
         "confidence": c.confidence}
        for c in candidates
    ]


def describe_box(item: Any) -> Dict[str, Any]:
    path, box, field = item
    return {"path": str(path), "box": None if box is None else list(box),
            "field": field if isinstance(field, str) else list(field)}


def recognise_box(model: idchar.Model, item: Any) -> Dict[str, Any]:
    path, box, field = item
    return {"candidates": candidates_of(model.recognise(path, box, field))}
