"""Batches on a local Dask cluster of two worker processes: results equal to
serial calls, every input exactly once and in order, unreadable inputs as
error records, a worker killed in the middle of the job, and the command."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import idchar
import idchar.dask
from conftest import card_like_page, write_pgm
import dask_work

PAGES = 300
FIELDS = ["chinese", "surname", "number"]

# Inputs that cannot be read, and the error type each must give.
CORRUPT = {
    "empty.png": (b"", "ImageError"),
    "text.png": (b"not an image\n", "ImageError"),
    "truncated.png": (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0", "ImageError"),
    "short.pgm": (b"P5\n64 48\n255\n\x00\x01", "ImageError"),
}


@pytest.fixture(scope="module")
def cluster(seeded_dir):
    # The workers find the seeded data files through the environment they
    # inherit, as workers started with IDCHAR_MODEL_DIR on a real cluster do.
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("IDCHAR_MODEL_DIR", seeded_dir)
        with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                      dashboard_address=None) as local:
            with distributed.Client(local) as client:
                yield client


@pytest.fixture(scope="module")
def items(tmp_path_factory):
    """(path, box, field) for rendered pages, corrupt files and a missing one,
    mixed, with the error type each unreadable one must give."""
    directory = tmp_path_factory.mktemp("pages")
    items, errors = [], {}
    for i in range(PAGES):
        path = directory / f"page{i:03d}.pgm"
        write_pgm(path, card_like_page(i, height=48, width=64))
        box = None if i % 4 == 0 else (i % 20, i % 10, 40 + i % 24, 38 + i % 10)
        items.append((str(path), box, FIELDS[i % 3]))
        if i % 60 == 30:
            name = sorted(CORRUPT)[(i // 60) % len(CORRUPT)]
            bad = directory / name
            bad.write_bytes(CORRUPT[name][0])
            items.append((str(bad), (0, 0, 10, 10), "chinese"))
            errors[str(bad)] = CORRUPT[name][1]
    missing = str(directory / "missing.png")
    items.insert(7, (missing, None, "chinese"))
    errors[missing] = "ImageFileError"
    return items, errors


def serial_records(model, items, errors):
    records = []
    for path, box, field in items:
        if path in errors:
            records.append({"path": path, "error_type": errors[path]})
            continue
        records.append({"path": path, "candidates": [
            (c.character, c.code, c.distance) for c in model.recognise(path, box, field)]})
    return records


def comparable(records):
    out = []
    for r in records:
        if "error_type" in r:
            assert r["error"], r
            out.append({"path": r["path"], "error_type": r["error_type"]})
        else:
            out.append({"path": r["path"], "candidates": [
                (c["character"], c["code"], c["distance"]) for c in r["candidates"]]})
    return out


def test_cluster_results_equal_serial_results(cluster, seeded_model, items):
    work, errors = items
    bag = idchar.dask.recognise_boxes(work, cluster, partition_size=16)
    assert bag.npartitions > 2
    records = list(idchar.dask.iter_records(bag, cluster))
    assert comparable(records) == serial_records(seeded_model, work, errors)
    # Both worker processes took part.
    with distributed.get_task_stream(cluster) as stream:
        list(idchar.dask.iter_records(idchar.dask.recognise_boxes(work, cluster, partition_size=8),
                                      cluster))
    assert len({task["worker"] for task in stream.data}) == 2


def test_a_killed_worker_loses_and_repeats_nothing(cluster, seeded_model, items, tmp_path):
    work, errors = items
    victim = work[len(work) // 2]
    mark = tmp_path / "killed"
    # Workers read these per call, so set them in the workers' environments.
    cluster.run(dask_work.set_environment, dask_work.KILL_AT, os.path.basename(victim[0]))
    cluster.run(dask_work.set_environment, dask_work.KILL_MARK, str(mark))
    pids_before = set(cluster.run(os.getpid).values())
    try:
        bag = idchar.dask.map_inputs(work, dask_work.recognise_or_die,
                                     describe=idchar.dask._worker.describe_box, client=cluster,
                                     partition_size=8)
        out = tmp_path / "results.jsonl"
        counts = idchar.dask.write_jsonl(bag, str(out), cluster)
    finally:
        cluster.run(dask_work.set_environment, dask_work.KILL_AT, None)
    assert mark.exists(), "no worker was killed"
    cluster.wait_for_workers(2)
    assert set(cluster.run(os.getpid).values()) != pids_before
    lines = out.read_text(encoding="utf-8").splitlines()
    records = [json.loads(line) for line in lines]
    assert [r["path"] for r in records] == [path for path, _, _ in work]
    assert comparable(records) == serial_records(seeded_model, work, errors)
    assert counts == {"records": len(work), "errors": sum(p in errors for p, _, _ in work)}
    assert not os.path.exists(f"{out}.partial")


def test_a_missing_data_file_fails_the_job(cluster, items, tmp_path):
    bag = idchar.dask.recognise_boxes(items[0][:20], model_dir=str(tmp_path))
    with pytest.raises(idchar.ModelLoadError):
        list(idchar.dask.iter_records(bag, cluster))


@pytest.mark.skipif(idchar.HAVE_READER, reason="this build has the reader")
def test_read_cards_without_the_reader_fails_the_job(cluster, items, tmp_path):
    bag = idchar.dask.read_cards([p for p, _, _ in items[0][:5]], cluster)
    out = tmp_path / "cards.jsonl"
    with pytest.raises(idchar.ReaderUnavailableError):
        idchar.dask.write_jsonl(bag, str(out), cluster)
    assert not out.exists() and not os.path.exists(f"{out}.partial")


def test_the_command_writes_one_line_per_input(cluster, seeded_model, items, tmp_path):
    work, errors = items
    paths = [path for path, _, _ in work[:40]]
    listing = tmp_path / "inputs.txt"
    listing.write_text("\n".join(paths[10:]) + "\n", encoding="utf-8")
    out = tmp_path / "cmd.jsonl"
    address = cluster.scheduler.address
    result = subprocess.run(
        [sys.executable, "-m", "idchar.dask", "recognise", "--scheduler", address, *paths[:10],
         "--files-from", str(listing), "--field", "surname", "--out", str(out)],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "40 records" in result.stderr
    records = [json.loads(line) for line in out.read_text(encoding="utf-8").splitlines()]
    expected = serial_records(seeded_model, [(p, None, "surname") for p in paths], errors)
    assert comparable(records) == expected


@pytest.mark.skipif(not idchar.HAVE_READER, reason="this build has no reader")
def test_read_cards_on_the_cluster_equal_serial_read_card(cluster, seeded_model, rendered_cards,
                                                          tmp_path):
    # A few hundred inputs: each rendered card under several names, with
    # corrupt and missing files among them.
    sources = rendered_cards["photos"]
    paths, source_of, errors = [], {}, {}
    for i in range(5):
        for j, source in enumerate(sources):
            path = tmp_path / f"copy{i}-{j:03d}.jpg"
            os.link(source, path)
            paths.append(str(path))
            source_of[str(path)] = source
    for k, (name, (content, error_type)) in enumerate(sorted(CORRUPT.items())):
        bad = tmp_path / name
        bad.write_bytes(content)
        paths.insert(37 * k + 5, str(bad))
        errors[str(bad)] = error_type
    paths.append(str(tmp_path / "missing.jpg"))
    errors[paths[-1]] = "ImageFileError"
    expected = {source: seeded_model.read_card(source) for source in sources}
    out = tmp_path / "cards.jsonl"
    counts = idchar.dask.write_jsonl(idchar.dask.read_cards(paths, cluster), str(out), cluster)
    records = [json.loads(line) for line in out.read_text(encoding="utf-8").splitlines()]
    assert counts == {"records": len(paths), "errors": len(errors)}
    assert [r["path"] for r in records] == paths
    for path, record in zip(paths, records):
        del record["path"]
        if path in errors:
            assert record["error_type"] == errors[path], record
        else:
            assert record == expected[source_of[path]], path
    assert sum("fields" in r for r in expected.values()) > len(sources) // 2
