"""The exceptions idchar raises. Each derives from :class:`Error` and from the
built-in class a caller would otherwise expect, so ``except ValueError`` and
``except OSError`` keep working."""


class Error(Exception):
    """Base class of every idchar exception."""


class ModelLoadError(Error, OSError):
    """A data file (IdCardCode.dat or chinese.lib) is missing or damaged; the
    message names the directory."""


class BoxError(Error, ValueError):
    """The character box is empty, inverted or not inside the image."""


class ImageError(Error, ValueError):
    """The image cannot be used: an array of the wrong type or shape, or a
    file that cannot be decoded."""


class ImageFileError(Error, FileNotFoundError):
    """The image file does not exist or cannot be opened."""


class ReadError(Error, ValueError):
    """The reader refused its input (unknown field, line box outside the
    image, unusable image)."""


class ReaderUnavailableError(Error, NotImplementedError):
    """This build of idchar has no reader, so read_line and read_card are not
    available (recognise is)."""


class ModelWarning(RuntimeWarning):
    """The data files loaded but look wrong (for example not a trained model,
    or values that cannot give finite distances); the message says what."""
