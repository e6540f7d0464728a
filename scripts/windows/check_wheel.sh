#!/bin/sh
# Checks a win_amd64 wheel: both modules are in it, and each imports no DLL
# but the interpreter's, KERNEL32.dll and msvcrt.dll (the C++ runtime,
# libgcc and winpthread are linked in), so it loads beside any host.
#   check_wheel.sh WHEEL python3XX.dll
set -e
wheel=$1
python_dll=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$wheel" '*.pyd' -d "$work"
for module in Vesmira Add_strategy_Vesmira; do
    pyd=$(ls "$work"/$module*.pyd 2>/dev/null | head -1)
    [ -n "$pyd" ] || { echo "check_wheel: $wheel has no $module module" >&2; exit 1; }
    extra=$(x86_64-w64-mingw32-objdump -p "$pyd" | sed -n 's/^\s*DLL Name: //p' |
        grep -vixF -e "$python_dll" -e KERNEL32.dll -e msvcrt.dll || true)
    [ -z "$extra" ] || { echo "check_wheel: $(basename "$pyd") imports $(echo $extra)" >&2; exit 1; }
done
echo "$wheel: both modules import only $python_dll, KERNEL32.dll and msvcrt.dll"
