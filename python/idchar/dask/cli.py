"""python3 -m idchar.dask: batch jobs on a Dask cluster from the command line.

    python3 -m idchar.dask read-cards (--scheduler ADDRESS | --local N) FILES... --out results.jsonl
    python3 -m idchar.dask recognise  (--scheduler ADDRESS | --local N) FILES... --out results.jsonl
        [--field chinese|surname|number] (the ink box of each file)

Options: --files-from LIST (one path a line, for more files than a command
line holds), --model-dir DIR (the data files, as every worker sees them),
--partition-size N, --threads-per-worker N (with --local). Exit status 0
when the job completed (error records included), 1 when it failed, 2 for
bad arguments.
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import List, Optional, Sequence

from . import read_cards, recognise_boxes, write_jsonl


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m idchar.dask",
                                     description="Batch jobs of idchar on a Dask cluster.")
    commands = parser.add_subparsers(dest="command", required=True)
    for name, text in (("read-cards", "read whole cards (one record per image)"),
                       ("recognise", "recognise the ink box of each image")):
        command = commands.add_parser(name, help=text, description=text)
        where = command.add_mutually_exclusive_group(required=True)
        where.add_argument("--scheduler", metavar="ADDRESS",
                           help="a running scheduler, e.g. tcp://host:8786")
        where.add_argument("--local", metavar="N", type=int,
                           help="start a local cluster of N worker processes")
        command.add_argument("files", nargs="*", metavar="FILES")
        command.add_argument("--files-from", metavar="LIST",
                             help="a file naming one input a line")
        command.add_argument("--out", required=True, metavar="RESULTS.jsonl")
        command.add_argument("--model-dir", metavar="DIR",
                             help="data directory on the workers (default: each worker's own)")
        command.add_argument("--partition-size", type=int, metavar="N",
                             help="inputs per task (default: 16 cards, 256 characters)")
        command.add_argument("--threads-per-worker", type=int, default=1, metavar="N")
        if name == "recognise":
            command.add_argument("--field", default="chinese",
                                 choices=["chinese", "surname", "number"])
    return parser


def _inputs(args: argparse.Namespace) -> List[str]:
    paths = list(args.files)
    if args.files_from:
        with open(args.files_from, encoding="utf-8") as f:
            paths.extend(line.rstrip("\n") for line in f if line.strip())
    return paths


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    paths = _inputs(args)
    if not paths:
        parser.error("no input files")
    if args.local is not None and args.local < 1:
        parser.error("--local needs at least one worker")

    from distributed import Client, LocalCluster

    cluster = None
    if args.local is not None:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=args.threads_per_worker,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    else:
        client = Client(args.scheduler)
    try:
        start = time.monotonic()
        if args.command == "read-cards":
            bag = read_cards(paths, client, model_dir=args.model_dir,
                             partition_size=args.partition_size or 16)
        else:
            bag = recognise_boxes([(p, None, args.field) for p in paths], client,
                                  model_dir=args.model_dir,
                                  partition_size=args.partition_size or 256)
        counts = write_jsonl(bag, args.out, client)
        seconds = time.monotonic() - start
        print(f"{counts['records']} records ({counts['errors']} errors) in {seconds:.2f} s, "
              f"{counts['records'] / seconds:.1f} per second -> {args.out}", file=sys.stderr)
        return 0
    except Exception as error:  # the job failed: say why, in one line
        print(f"python3 -m idchar.dask: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
