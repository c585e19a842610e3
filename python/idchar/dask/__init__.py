"""Batches of cards on a Dask cluster: idchar.dask.

    from distributed import Client
    import idchar.dask
    client = Client("tcp://scheduler:8786")
    bag = idchar.dask.read_cards(paths, client=client)     # a dask.bag of dicts
    idchar.dask.write_jsonl(bag, "results.jsonl", client)  # one line per input

Each worker process loads one Model (on first use, or at start when a client
is given) and shares it between its threads; only the data directory's name
travels in the tasks. An input that cannot be read becomes an error record
({"path": ..., "error": message, "error_type": exception class}) instead of
failing the job; a missing data file or a build without the reader fails it.
The same from the command line:

    python3 -m idchar.dask read-cards --scheduler ADDRESS FILES... --out results.jsonl
    python3 -m idchar.dask read-cards --local 4 FILES... --out results.jsonl
"""

from __future__ import annotations

import functools
import os
from typing import Any, Callable, Dict, Iterable, Optional, Sequence, Tuple, Union

import dask.bag

from . import _worker
from ._output import iter_records, write_jsonl

__all__ = ["iter_records", "map_inputs", "read_cards", "recognise_boxes", "write_jsonl"]

PathLike = Union[str, "os.PathLike[str]"]
BoxItem = Tuple[PathLike, Optional[Sequence[int]], Any]


def _as_bag(inputs: Union[dask.bag.Bag, Iterable[Any]], partition_size: int) -> dask.bag.Bag:
    if isinstance(inputs, dask.bag.Bag):
        return inputs
    items = [os.fspath(i) if isinstance(i, os.PathLike) else i for i in inputs]
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    return dask.bag.from_sequence(items, partition_size=partition_size)


def map_inputs(
    inputs: Union[dask.bag.Bag, Iterable[Any]],
    work: Callable[[Any, Any], Dict[str, Any]],
    *,
    describe: Callable[[Any], Dict[str, Any]] = _worker.describe_path,
    client: Optional[Any] = None,
    model_dir: Optional[PathLike] = None,
    partition_size: int = 16,
) -> dask.bag.Bag:
    """A bag of one record per input: describe(item) joined with
    work(model, item), where model is the worker process's Model of
    `model_dir` (None: each worker's default data files). `work` and
    `describe` must be importable on the workers (module-level functions).
    With a client, the workers load the model when they start."""
    directory = None if model_dir is None else os.fspath(model_dir)
    if client is not None:
        client.register_worker_plugin(_worker.ModelPreload(directory),
                                      name=f"idchar-model-{directory}")
    bag = _as_bag(inputs, partition_size)
    return bag.map_partitions(
        functools.partial(_worker.process_partition, work=work, describe=describe,
                          directory=directory))


def read_cards(
    paths_or_bag: Union[dask.bag.Bag, Iterable[PathLike]],
    client: Optional[Any] = None,
    *,
    model_dir: Optional[PathLike] = None,
    partition_size: int = 16,
) -> dask.bag.Bag:
    """A bag of card results, one per path in input order: {"path": ...}
    joined with Model.read_card's dict, or an error record."""
    return map_inputs(paths_or_bag, _worker.read_card, client=client, model_dir=model_dir,
                      partition_size=partition_size)


def recognise_boxes(
    items: Union[dask.bag.Bag, Iterable[BoxItem]],
    client: Optional[Any] = None,
    *,
    model_dir: Optional[PathLike] = None,
    partition_size: int = 256,
) -> dask.bag.Bag:
    """A bag of recognitions of (path, box, field) items (box None: the ink
    box): {"path", "box", "field", "candidates": [{character, code,
    distance, confidence}, ...]}, or an error record."""
    return map_inputs(items, _worker.recognise_box, describe=_worker.describe_box, client=client,
                      model_dir=model_dir, partition_size=partition_size)
