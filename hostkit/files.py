"""Files written whole: through a temporary file in the same folder, given
the usual permissions (the process' umask; a temporary file starts
private), and put in place by one rename or link, so that no reader ever
sees half a file."""

import os
import tempfile


def file_mode():
    """The mode a new file gets under the current umask."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _temporary_beside(folder, suffix):
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-", suffix=suffix)
    os.close(handle)
    return temporary


def _written(folder, suffix, write):
    """A temporary file in `folder` filled by write(path), with the usual
    permissions; removed again when writing fails."""
    temporary = _temporary_beside(folder, suffix)
    try:
        write(temporary)
        os.chmod(temporary, file_mode())
    except BaseException:
        os.unlink(temporary)
        raise
    return temporary


def _text_writer(text):
    def write(path):
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)
            stream.flush()
            os.fsync(stream.fileno())

    return write


def replace_atomically(path, write):
    """Calls write(temporary path) for a temporary file beside `path`, then
    puts it in place of `path` in one rename: a failure leaves no half
    file, and `path` holds either its old content or all of the new."""
    temporary = _written(os.path.dirname(os.path.abspath(path)), os.path.splitext(path)[1], write)
    try:
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_text_atomically(path, text):
    replace_atomically(path, _text_writer(text))


def write_new(folder, stem, suffix, text):
    """Writes a new file named after `stem` in `folder` (made when missing),
    never replacing an existing one (a hard link fails when the name is
    taken: the next free `stem-N` is used), and returns its path."""
    os.makedirs(folder, exist_ok=True)
    temporary = _written(folder, ".tmp", _text_writer(text))
    try:
        number = 0
        while True:
            path = os.path.join(folder, f"{stem}{'' if number == 0 else f'-{number}'}{suffix}")
            try:
                os.link(temporary, path)
                return path
            except FileExistsError:
                number += 1
    finally:
        os.unlink(temporary)
