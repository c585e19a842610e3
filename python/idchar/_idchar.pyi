# The extension module: use the idchar package rather than this directly.
from typing import List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

HAVE_READER: bool
CLASS_COUNT: int

_Image = Union[str, npt.NDArray[np.uint8]]

def default_directory() -> str: ...

class Model:
    def __init__(self, directory: str) -> None: ...
    @property
    def directory(self) -> str: ...
    @property
    def warnings(self) -> List[str]: ...
    def code_of(self, class_index: int) -> int: ...
    def recognise(
        self,
        image: _Image,
        box: Optional[Tuple[int, int, int, int]],
        first: int,
        last: int,
    ) -> List[Tuple[int, int, int, float]]: ...
    def read_line(
        self, image: _Image, left: int, top: int, right: int, bottom: int, field: str
    ) -> dict: ...
    def read_card(self, image: _Image) -> dict: ...
