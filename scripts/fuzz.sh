#!/bin/sh
# Runs scripts/fuzz_run.py under atheris for the given number of seconds,
# with the seed corpus build/fuzz-seeds and the kept corpus build/fuzz-corpus
# (new inputs go there). libFuzzer's whole output goes to build/fuzz.log;
# printed are its last status line (executions, coverage: cov is the
# instrumented edges reached, ft the features) and, for a finding, the
# report and the input's file in build/fuzz-findings/. Given input files,
# it runs only those, once each, and prints the whole output (a finding
# replayed).
#
#   scripts/fuzz.sh PYTHON SECONDS [INPUT...]
set -e
python=$1
seconds=$2
shift 2
if [ $# -gt 0 ]; then
    exec "$python" scripts/fuzz_run.py "$@"
fi
log=build/fuzz.log
mkdir -p build/fuzz-corpus build/fuzz-findings
started=$(date +%s)
status=0
# A slow input is a finding too: every call here is bounded by its fakes.
"$python" scripts/fuzz_run.py -max_total_time="$seconds" -timeout=120 -rss_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix=build/fuzz-findings/ build/fuzz-corpus build/fuzz-seeds >"$log" 2>&1 || status=$?
elapsed=$(($(date +%s) - started))
grep -E '^#[0-9]+' "$log" | tail -n 1
grep -E '^stat::number_of_executed_units' "$log" || true
echo "fuzz: ${elapsed}s, exit status $status (log: $log)"
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
fi
exit "$status"
