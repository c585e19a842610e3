"""Work functions for the Dask tests, importable on the workers."""

import os
import signal

from idchar.dask import _worker

# Set by the killed-worker test: the input whose first attempt kills its
# worker process, and the file marking that it has happened.
KILL_AT = "IDCHAR_TEST_KILL_AT"
KILL_MARK = "IDCHAR_TEST_KILL_MARK"


def recognise_or_die(model, item):
    """Recognises the item; on the chosen input, the first time, kills the
    worker process in the middle of its task."""
    path = item[0]
    if os.path.basename(path) == os.environ.get(KILL_AT):
        mark = os.environ[KILL_MARK]
        try:
            fd = os.open(mark, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            pass
        else:
            os.close(fd)
            os.kill(os.getpid(), signal.SIGKILL)
    return _worker.recognise_box(model, item)


def set_environment(name, value):
    """Run on the workers: sets (value None: removes) a variable there."""
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value
