#!/bin/sh
# Runs scripts/memcheck_run.py under valgrind's memcheck. Fails when memcheck
# reports an invalid access (read or write out of bounds or after free, use
# of uninitialised memory, bad free) whose stack passes through our code, or
# a raw block definitely lost from an allocation made by our code.
#
# Not counted: the interpreter's own blocks at exit, and those of modules
# imported at start-up or on first use, which the interpreter keeps until the
# process ends. A Python object leaked by a missing reference release stays
# reachable through the interpreter's own lists, so memcheck cannot see it:
# the loop tests in tests/test_leaks.py watch for that.
set -e
log=build/memcheck.log
mkdir -p build
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=none --num-callers=60 --log-file="$log" "$@" scripts/memcheck_run.py

# Prints the records of one kind whose stack passes through our code.
records() {
    awk -v start="$1" -v skip="$2" '
        $0 ~ start {block=$0; ours=0; skipped=0; next}
        block && /(vesmira|glue|installer|host)::/ {ours=1}
        block && skip != "" && $0 ~ skip {skipped=1}
        block {block=block "\n" $0}
        block && /^==[0-9]+== $/ {if (ours && !skipped) print block; block=""}' "$log"
}
invalid=$(records "Invalid (read|write|free)|uninitialised|Mismatched free" "" | grep -c "^==[0-9]*== [A-Z]" || true)
lost=$(records "definitely lost in loss record" "startup|shell_exec|import_find_and_load" |
    grep -c "definitely lost in loss record" || true)
echo "memcheck: $invalid invalid accesses and $lost lost blocks from our code (log: $log)"
grep "ERROR SUMMARY" "$log" | tail -1
[ "$invalid" -eq 0 ] && [ "$lost" -eq 0 ]
