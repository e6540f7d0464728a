#!/bin/sh
# Runs scripts/memcheck_run.py under valgrind's memcheck and fails when a
# block is definitely lost from an allocation made by our modules' code.
# The interpreter's own blocks at exit are not ours and are not counted, nor
# are those of the modules imported at start-up or on first use (allocated
# under the start-up or the import machinery), which the interpreter keeps
# until the process ends.
set -e
log=build/memcheck.log
mkdir -p build
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=none --num-callers=40 --log-file="$log" "$@" scripts/memcheck_run.py
python_errors=$(grep -c "Invalid read\|Invalid write\|uninitialised\|Invalid free" "$log" || true)
ours=$(awk '/definitely lost in loss record/{block=$0; keep=0; startup=0; next}
            block && /(vesmira|glue|installer|host)::|(Vesmira|Add_strategy_Vesmira)\.cpython/{keep=1}
            block && /startup|shell_exec|import_find_and_load/{startup=1}
            block && /^==[0-9]+== $/{if (keep && !startup) print block; block=""}' "$log" | wc -l)
echo "memcheck: $ours definitely lost blocks from our code; invalid accesses reported: $python_errors (log: $log)"
grep "ERROR SUMMARY\|definitely lost:" "$log" | tail -2
[ "$ours" -eq 0 ]
