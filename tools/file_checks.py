"""Checks of the files and folders a command will write, made before any
work: the folder can be written (tried with a temporary file, nothing left
behind) and the file's suffix names a format the writer can write."""

import io
import os
import tempfile
import warnings
from collections.abc import Callable


def writable_folder(path: str, create: bool = True) -> str | None:
    """None when files can be written to the folder `path`, else why not.

    A missing folder is refused unless `create`; then it and any missing
    parents are made for the trial and removed again (the command makes them
    when it writes). A temporary file is written there and removed: nothing
    is left behind."""
    if not path:
        return "an empty path names no folder"
    target = os.path.abspath(path)
    missing = []
    existing = target
    while not os.path.lexists(existing):
        missing.append(existing)
        existing = os.path.dirname(existing)
    if missing and not create:
        return f"no folder {path}"
    made = []
    try:
        for folder in reversed(missing):
            os.mkdir(folder)
            made.append(folder)
        if not os.path.isdir(target):
            return f"{path} is not a folder"
        with tempfile.TemporaryFile(dir=target):
            pass
    except OSError as error:
        return f"cannot write to {path}: {error.strerror or error}"
    finally:
        for folder in reversed(made):
            try:
                os.rmdir(folder)
            except OSError:
                pass
    return None


def writable_file(path: str, writes: Callable[[str], bool], writer: str, create_folder: bool = False) -> str | None:
    """None when `path` names a new or replaceable file in a writable folder
    (made when missing, if `create_folder`) and writes(suffix) says that
    `writer` writes the format of its suffix (without the dot), else why
    not."""
    suffix = os.path.splitext(path)[1].lower().lstrip(".")
    if not (suffix and writes(suffix)):
        return f"{path}: not the suffix of a file format {writer} writes (.png, for example)"
    if os.path.isdir(path):
        return f"{path} is a folder"
    return writable_folder(os.path.dirname(os.path.abspath(path)), create=create_folder)


def image_format_written(suffix: str) -> bool:
    """True when Pillow writes an RGB screenshot in the format of `suffix`
    (tried on a 1x1 image, so a format that refuses such an image is out)."""
    from PIL import Image

    name = Image.registered_extensions().get("." + suffix)
    if name not in Image.SAVE:
        return False
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a format Pillow is phasing out still counts
            Image.new("RGB", (1, 1)).save(io.BytesIO(), format=name)
    except Exception:  # noqa: BLE001 - any failure means the format cannot be written
        return False
    return True


def plot_format_written(suffix: str) -> bool:
    """True when matplotlib writes a figure in the format of `suffix` here,
    without a display (tried on an empty figure)."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    figure = Figure(figsize=(0.5, 0.5))
    if suffix not in figure.canvas.get_supported_filetypes():
        return False
    try:
        figure.savefig(io.BytesIO(), format=suffix)
    except Exception:  # noqa: BLE001 - any failure means the format cannot be written
        return False
    return True
