"""The portable overflow checks (the build path of compilers without the
GCC/Clang builtins, e.g. MSVC) give the builtins' answers at the edges of
the 64-bit range. The header is compiled here with the portable path forced
and compared with the builtins of the compiler at hand."""

import os
import shutil
import subprocess

import pytest

from testkit.helpers import ROOT

pytestmark = pytest.mark.once

CHECK = r"""
#include "strategy/checked_int.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

using Check = bool (*)(std::int64_t, std::int64_t, std::int64_t&);

bool builtin_add(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool builtin_sub(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_sub_overflow(a, b, &out); }
bool builtin_mul(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

int main() {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::int64_t values[] = {
        0, 1, -1, 2, -2, 3, -3, 7, 100, INT64_C(2147483648), -INT64_C(2147483648),
        INT64_C(4294967297), INT64_C(3037000499), INT64_C(3037000500), -INT64_C(3037000499),
        -INT64_C(3037000500), Limits::max() / 2, Limits::min() / 2, Limits::max() - 1,
        Limits::max(), Limits::min() + 1, Limits::min()};
    const struct { char name; Check portable; Check builtin; } operations[] = {
        {'+', vesmira::add_overflows, builtin_add},
        {'-', vesmira::sub_overflows, builtin_sub},
        {'*', vesmira::mul_overflows, builtin_mul},
    };
    int mismatches = 0;
    for (const auto& operation : operations) {
        for (std::int64_t a : values) {
            for (std::int64_t b : values) {
                std::int64_t got = 0, want = 0;
                const bool got_overflow = operation.portable(a, b, got);
                const bool want_overflow = operation.builtin(a, b, want);
                if (got_overflow != want_overflow || (!want_overflow && got != want)) {
                    std::printf("%lld %c %lld\n", static_cast<long long>(a), operation.name,
                                static_cast<long long>(b));
                    ++mismatches;
                }
            }
        }
    }
    return mismatches != 0;
}
"""


def test_portable_overflow_checks_match_the_builtins(tmp_path):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    source = tmp_path / "check.cpp"
    source.write_text(CHECK)
    program = tmp_path / "check"
    subprocess.run(
        [
            compiler,
            "-std=c++20",
            "-Wall",
            "-Wextra",
            "-Werror",
            "-DVESMIRA_PORTABLE_CHECKED_INT",
            "-I",
            os.path.join(ROOT, "src"),
            str(source),
            "-o",
            str(program),
        ],
        check=True,
        timeout=300,
    )
    result = subprocess.run([str(program)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, "portable and builtin answers differ for:\n" + result.stdout
