"""Throughput of the Python package against the command, in characters (or
cards) per second over the same inputs, as a Markdown table:

    PYTHONPATH=build/python /usr/bin/python3 python/bench/throughput.py \
        --model-dir build/bin --cli build/bin/idchar [--inputs 2000] [--threads 1,2,4] [--workers 1,2,4]

The inputs are the bundled sample images (data/samples), repeated as files:
the command runs once per file (a process per character, as a host without
the binding does), the threads share one Model, the cluster reads the files
on its workers (idchar.dask.recognise_boxes); every way decodes the files
and takes the ink box. With
the reader in the build, --cards DIR measures read_card over DIR's images
the same three ways.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "samples")


def field_of(path):
    name = os.path.basename(path)
    return "surname" if name.startswith("surname-") else (
        "number" if name.startswith("number-") else "chinese")


def best_of(runs, measure):
    return min(measure() for _ in range(runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--cli", help="the idchar command (its directory must hold the data files)")
    parser.add_argument("--inputs", type=int, default=2000)
    parser.add_argument("--cli-inputs", type=int, default=200)
    parser.add_argument("--threads", default="1,2,4")
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cards", metavar="DIR", help="card images for read_card")
    args = parser.parse_args()

    import idchar
    import idchar.dask
    from distributed import Client, LocalCluster

    os.environ["IDCHAR_MODEL_DIR"] = os.path.abspath(args.model_dir)
    model = idchar.Model()
    if args.cards:
        sources = sorted(glob.glob(os.path.join(args.cards, "*")))
        unit = "cards"
    else:
        sources = sorted(glob.glob(os.path.join(SAMPLES, "*.png")))
        unit = "characters"
    scratch = tempfile.mkdtemp(prefix="idchar-bench-")
    paths = []
    for i in range(args.inputs):
        src = sources[i % len(sources)]
        dst = os.path.join(scratch, f"{i:06d}-{os.path.basename(src)}")
        shutil.copyfile(src, dst)
        paths.append(dst)
    rows = []

    if args.cli:
        sub = ["read-card", "--json"] if args.cards else ["recognise"]
        subset = paths[: args.cli_inputs]

        def run_cli():
            start = time.perf_counter()
            for p in subset:
                extra = [] if args.cards else ["--field", field_of(p)]
                subprocess.run([args.cli, *sub, p, *extra], check=True, stdout=subprocess.DEVNULL)
            return time.perf_counter() - start

        seconds = best_of(args.runs, run_cli)
        rows.append(("command, one process per input", "1 process", len(subset) / seconds))

    # Paths, as the cluster gets them: every way decodes the files.
    if args.cards:
        calls = [(lambda p=p: model.read_card(p)) for p in paths]
    else:
        calls = [(lambda p=p: model.recognise(p, None, field_of(p))) for p in paths]
    for n in [int(t) for t in args.threads.split(",")]:
        def run_threads():
            start = time.perf_counter()
            with ThreadPoolExecutor(n) as pool:
                list(pool.map(lambda call: call(), calls))
            return time.perf_counter() - start
        seconds = best_of(args.runs, run_threads)
        rows.append(("Model shared by threads", f"{n} thread{'s' * (n > 1)}", len(calls) / seconds))

    for n in [int(w) for w in args.workers.split(",")]:
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            def run_cluster():
                if args.cards:
                    bag = idchar.dask.read_cards(paths, client)
                else:
                    bag = idchar.dask.recognise_boxes([(p, None, field_of(p)) for p in paths],
                                                      client)
                start = time.perf_counter()
                count = sum(1 for _ in idchar.dask.iter_records(bag, client))
                assert count == len(paths)
                return time.perf_counter() - start
            run_cluster()  # warm-up: the workers load the model
            seconds = best_of(args.runs, run_cluster)
        rows.append(("idchar.dask local cluster", f"{n} worker{'s' * (n > 1)}", len(paths) / seconds))

    shutil.rmtree(scratch)
    base = rows[0][2]
    print(f"| way | parallelism | {unit}/s | vs first row |")
    print("|---|---|---|---|")
    for way, parallel, rate in rows:
        print(f"| {way} | {parallel} | {rate:.0f} | {rate / base:.1f}x |")


if __name__ == "__main__":
    sys.exit(main())
