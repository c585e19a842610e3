"""Ranked candidates of a recognition and their confidences."""

from __future__ import annotations

import functools
import math
from typing import List, NamedTuple, Sequence, Tuple


class Candidate(NamedTuple):
    """One ranked answer for a character box, best first in a result.

    character:   the character (the code decoded as GBK).
    code:        its GBK bytes as the C interface reports them, first byte in
                 the low 8 bits (the digits and X are one byte).
    distance:    the distance the C interface reports (the score truncated to
                 an integer); smaller is better, and it may be negative.
    confidence:  the candidate's share of the reported candidates, 0 to 1
                 (see :func:`confidences`).
    class_index: the class in the model, 0 to 4409.
    score:       the classifier's score before truncation.
    """

    character: str
    code: int
    distance: int
    confidence: float
    class_index: int
    score: float


@functools.lru_cache(maxsize=8192)
def character_of(code: int) -> str:
    """The character of a GBK code in the C interface's byte order."""
    low, high = code & 0xFF, code >> 8
    raw = bytes([low]) if high == 0 else bytes([low, high])
    try:
        return raw.decode("gbk")
    except UnicodeDecodeError:
        return "\ufffd"


def confidences(scores: Sequence[float]) -> List[float]:
    """Confidences of ranked scores: exp(-s/2) normalised over the scores.

    The classifier's score is a quadratic discriminant, twice a negative log
    likelihood up to a constant, so exp(-s/2) is proportional to the
    likelihood and the normalised values are the candidates' posterior
    shares among those reported, under equal priors. They sum to 1 over the
    reported candidates; they say how the best answer stands against its
    rivals, not that the character is one of them. Non-finite scores (from
    damaged models) get 0.
    """
    finite = [s for s in scores if math.isfinite(s)]
    if not finite:
        return [0.0] * len(scores)
    best = min(finite)
    weights = [math.exp(-(s - best) / 2.0) if math.isfinite(s) else 0.0 for s in scores]
    total = math.fsum(weights)
    return [w / total for w in weights]


def make_candidates(raw: Sequence[Tuple[int, int, int, float]]) -> List[Candidate]:
    """Candidates from the extension's (class index, code, distance, score)."""
    shares = confidences([item[3] for item in raw])
    make = Candidate._make
    return [
        make((character_of(code), code, distance, share, index, score))
        for (index, code, distance, score), share in zip(raw, shares)
    ]
