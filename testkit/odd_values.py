"""Argument objects that stress the C++ boundary: odd numbers, odd types, and
objects whose special methods raise or answer with odd types."""

from decimal import Decimal
from fractions import Fraction

from hypothesis import strategies as st


class Oops(Exception):
    """Raised by the odd objects below, so tests can tell it from our own errors."""


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class RaisingEq:
    def __eq__(self, other):
        raise Oops("__eq__")

    __hash__ = object.__hash__


class EqReturnsOdd:
    """__eq__ answers with an object whose truth test raises."""

    class Truthless:
        def __bool__(self):
            raise Oops("__bool__")

    def __eq__(self, other):
        return self.Truthless()

    __hash__ = object.__hash__


class EqReturnsNotImplementedType:
    def __eq__(self, other):
        return NotImplemented

    __hash__ = object.__hash__


class RaisingOrder:
    def __lt__(self, other):
        raise Oops("__lt__")

    __le__ = __gt__ = __ge__ = __lt__


class RaisingIndex:
    def __index__(self):
        raise Oops("__index__")


class RaisingFloat:
    def __float__(self):
        raise Oops("__float__")


class RaisingBool:
    def __bool__(self):
        raise Oops("__bool__")


class OddNumber(float):
    """A float subclass whose arithmetic answers with odd types."""

    def __add__(self, other):
        return "added"

    __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __add__


ODD_OBJECTS = [
    RaisingEq(),
    EqReturnsOdd(),
    EqReturnsNotImplementedType(),
    RaisingOrder(),
    RaisingIndex(),
    RaisingFloat(),
    RaisingBool(),
    OddNumber(1.5),
    object(),
]

numbers = st.one_of(
    st.integers(min_value=-40, max_value=40),
    st.integers(),
    st.integers(min_value=-(2**200), max_value=2**200),
    st.floats(),
    st.floats(min_value=-40, max_value=40),
    st.booleans(),
    st.decimals(),
    st.fractions(),
    st.integers(min_value=-40, max_value=40).map(IntSub),
    st.floats(min_value=-40, max_value=40).map(FloatSub),
    st.sampled_from([0.0, -0.0, float("nan"), float("inf"), float("-inf"), Decimal("NaN"), Fraction(1, 3)]),
)

anything = st.one_of(
    numbers,
    st.text(max_size=5),
    st.text(max_size=5).map(StrSub),
    st.binary(max_size=5),
    st.none(),
    st.lists(st.sampled_from(["W", "L", "w", 1, None]), max_size=6),
    st.tuples(st.sampled_from(["W", "L"]), st.sampled_from(["W", "L"])),
    st.sampled_from(ODD_OBJECTS),
)
