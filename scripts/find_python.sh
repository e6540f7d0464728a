#!/bin/sh
# Prints the path of a Python interpreter that pyproject.toml admits
# (requires-python = ">=X.Y,<X.Z"): on PATH, else through pyenv.
#   find_python.sh            the lowest admitted version, the default
#   find_python.sh X.Y        that version, refused when outside the range
#   find_python.sh --default  prints the default version itself, X.Y
#   find_python.sh --list     prints every admitted version, one a line
set -e
cd "$(dirname "$0")/.."
range=$(sed -n 's/^requires-python *= *">=\([0-9]*\.[0-9]*\),<\([0-9]*\.[0-9]*\)".*/\1 \2/p' pyproject.toml)
if [ -z "$range" ]; then
    echo "find_python: no requires-python = \">=X.Y,<X.Z\" in pyproject.toml" >&2
    exit 1
fi
lowest=${range% *}
above=${range#* }
major=${lowest%.*}
admitted=$(minor=${lowest#*.}; while [ "$minor" -lt "${above#*.}" ]; do echo "$major.$minor"; minor=$((minor + 1)); done)
case "${1:-}" in
    --default) echo "$lowest"; exit 0 ;;
    --list) echo "$admitted"; exit 0 ;;
    "") version=$lowest ;;
    *) version=$1 ;;
esac
if ! echo "$admitted" | grep -qxF "$version"; then
    echo "find_python: Python $version is outside requires-python (admitted: $(echo $admitted))" >&2
    exit 1
fi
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
