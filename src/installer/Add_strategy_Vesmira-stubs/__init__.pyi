# Signatures of the installer module (the module itself has no docstrings).
# Importing the module inserts the Vesmira option into the host's page.
import os as os
import sys as sys

code1: str
base_path: str
file_path_html: str

def add_code_after_line(file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], code_to_add: str,
                        target_line: str) -> None: ...
