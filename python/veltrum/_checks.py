"""Argument checks shared by the wrappers: every failure names the argument."""
import math
import numbers
import operator

import numpy as np

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def integer(name, value, low=INT32_MIN, high=INT32_MAX):
    """A whole number within [low, high] (bools and floats are refused)."""
    if type(value) is int and low <= value <= high:  # the common case, quickly
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))
    value = operator.index(value)
    if not low <= value <= high:
        if high == INT32_MAX:
            bound = "at least %d" % low if value < low else "at most %d" % high
        else:
            bound = "between %d and %d" % (low, high)
        raise ValueError("%s must be %s, got %d" % (name, bound, value))
    return value


def real(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (name, type(value).__name__))
    return float(value)


def finite_at_least(name, value, low):
    value = real(name, value)
    if not (math.isfinite(value) and value >= low):
        raise ValueError("%s must be a finite number of at least %g, got %r" % (name, low, value))
    return value


def address(array):
    return array.__array_interface__["data"][0]


def c_array(name, array, dtype=np.float64, writable=False):
    """A numpy array the library can use as it is: exact dtype, C order."""
    if not isinstance(array, np.ndarray):
        raise TypeError("%s must be a numpy array of %s, not %s"
                        % (name, np.dtype(dtype).name, type(array).__name__))
    if array.dtype != dtype:
        raise TypeError("%s must have dtype %s, not %s" % (name, np.dtype(dtype).name, array.dtype))
    if not array.flags.c_contiguous:
        raise ValueError("%s must be C-contiguous" % name)
    if writable and not array.flags.writeable:
        raise ValueError("%s must be writable" % name)
    return array


def at_least(name, array, elements):
    if array.size < elements:
        raise ValueError("%s holds %d elements; the call uses %d" % (name, array.size, elements))
