"""python3 -m idchar.dask: see idchar.dask.cli."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
