"""Results written once per input: partitions are gathered in order from the
cluster (a partition lost with a worker is recomputed by Dask, and only the
result that reaches the client is written) into a temporary file that
replaces the output only when the whole job has succeeded."""

from __future__ import annotations

import json
import os
from typing import Any, Dict, Iterator, List, Optional

import dask
import dask.bag


def iter_records(bag: dask.bag.Bag, client: Optional[Any] = None) -> Iterator[Dict[str, Any]]:
    """The bag's records in input order, partition by partition; later
    partitions keep computing on the cluster while earlier ones are used."""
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
    futures = client.compute(parts)
    for future in futures:
        records: List[Dict[str, Any]] = future.result()
        future.release()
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
