"""One Model shared by threads gives the serial results, box for box."""

from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import card_like_page

FIELDS = ["chinese", "surname", "number", (100, 200)]


def jobs():
    for seed in range(8):
        page = card_like_page(seed, height=64, width=200)
        for k in range(24):
            left, top = (k * 7) % 150, (k * 5) % 30
            size = 12 + (k * 11) % 40
            box = (left, top, min(left + size, 200), min(top + size, 64))
            yield page, box, FIELDS[k % len(FIELDS)]


@pytest.mark.parametrize("threads", [2, 4])
def test_threads_give_the_serial_results(seeded_model, threads):
    work = list(jobs())
    serial = [seeded_model.recognise(*job) for job in work]
    assert sum(1 for r in serial if r) > len(work) // 2
    with ThreadPoolExecutor(threads) as pool:
        parallel = list(pool.map(lambda job: seeded_model.recognise(*job), work))
    assert parallel == serial
