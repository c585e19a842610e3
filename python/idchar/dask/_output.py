"""Results written once per input: partitions are gathered in order from the
cluster (a partition lost with a worker is recomputed by Dask, and only the
result that reaches the client is written) into a temporary file that
replaces the output only when the whole job has succeeded."""

from __future__ import annotations

import itertools
import json
import os
from collections import deque
from typing import Any, Dict, Iterator, List, Optional

import dask
import dask.bag


def iter_records(
    bag: dask.bag.Bag, client: Optional[Any] = None, window: Optional[int] = None
) -> Iterator[Dict[str, Any]]:
    """The bag's records in input order, partition by partition. With a
    cluster, at most `window` partitions are in flight (default: four per
    worker thread): the cluster keeps computing ahead while the caller uses
    earlier results, and neither the scheduler nor the workers ever hold
    more than a window of a long job."""
    parts = bag.to_delayed(optimize_graph=True)
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is None:
        for records in dask.compute(*parts):
            yield from records
        return
    if window is None:
        window = max(8, 4 * sum(client.nthreads().values()))
    remaining = iter(parts)
    pending = deque(client.compute(part) for part in itertools.islice(remaining, window))
    while pending:
        future = pending.popleft()
        records: List[Dict[str, Any]] = future.result()
        future.release()
        following = next(remaining, None)
        if following is not None:
            pending.append(client.compute(following))
        yield from records


def write_jsonl(bag: dask.bag.Bag, out: str, client: Optional[Any] = None) -> Dict[str, int]:
    """Writes the records as JSON lines to `out`; returns counts of records
    and of error records. `out` appears only complete."""
    partial = f"{out}.partial"
    counts = {"records": 0, "errors": 0}
    try:
        with open(partial, "w", encoding="utf-8") as f:
            for record in iter_records(bag, client):
                f.write(json.dumps(record, ensure_ascii=False) + "\n")
                counts["records"] += 1
                counts["errors"] += "error_type" in record
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return counts
