#!/bin/sh
# Prints the path of a Python interpreter of the version that pyproject.toml
# requires (requires-python = ">=X.Y,<..."): on PATH, else through pyenv.
set -e
cd "$(dirname "$0")/.."
version=$(sed -n 's/^requires-python *= *">=\([0-9]*\.[0-9]*\).*/\1/p' pyproject.toml)
if [ -z "$version" ]; then
    echo "find_python: no requires-python = \">=X.Y...\" in pyproject.toml" >&2
    exit 1
fi
major=${version%.*}
minor=${version#*.}
for candidate in "python$version" python3 python; do
    if path=$(command -v "$candidate" 2>/dev/null) &&
        "$path" -c "import sys; sys.exit(sys.version_info[:2] != ($major, $minor))" 2>/dev/null; then
        echo "$path"
        exit 0
    fi
done
root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
for path in $(ls -d "$root"/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -V -r); do
    if "$path" -c 'import sys' 2>/dev/null; then
        echo "$path"
        exit 0
    fi
done
echo "find_python: no Python $version found on PATH or under $root/versions" >&2
exit 1
