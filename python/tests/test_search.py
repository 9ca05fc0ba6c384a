"""veltrum.search: the best window of each band is the one the library's
search leaves in a one-slot match list, its score bit for bit."""
import numpy as np
import pytest

import veltrum
import veltrum.raw as raw
from conftest import assert_same_bits


def library_best(matrix_newest_first, template_newest_first, band, first_row, weighting):
    rows, stride = matrix_newest_first.shape
    code, score = np.zeros(1, np.int32), np.full(1, np.nan)
    raw.SeekTemplate(matrix_newest_first, rows, stride, template_newest_first,
                     *template_newest_first.shape, code, score, 1, band, first_row, weighting)
    return ((int(code[0]) - band) % 2**32) >> 16, score[0]


def check_against_library(matrix, template, skip, weighting):
    """matrix, template: oldest row first, without warm-up rows."""
    found = veltrum.search(matrix, template, weighting=weighting, skip_newest=skip)
    newest_first, tmpl = matrix[::-1].copy(), template[::-1].copy()
    for b, start, end, score in zip(found.band, found.start, found.end, found.score):
        row, expected = library_best(newest_first, tmpl, b, skip, weighting)
        if np.isnan(expected):
            assert end == -1 and np.isnan(score)
            continue
        assert_same_bits(score, expected)
        assert end == len(matrix) - 1 - row and start == end - len(template) + 1


@pytest.mark.parametrize("weighting", [0, 1, 4])
def test_bands_of_the_sample_matrix(wti, weighting):
    m = veltrum.stoch_matrix(wti.to_numpy())
    m = m[~np.isnan(m).all(axis=1)]
    check_against_library(m, m[-20:, 3:11], 20, weighting)


def test_hostile_cells(hostile):
    m = np.column_stack([hostile, hostile[::-1], np.roll(hostile, 7)])
    template = np.array([[50.0, 51], [49, 48], [52, 47]])
    check_against_library(m, template, 0, 0)


def test_rows_past_the_position_code_limit():
    # Start rows beyond 2**16 do not fit a position code: the search still finds them.
    rng = np.random.default_rng(5)
    m = rng.uniform(0, 100, size=(70_000, 2))
    template = m[5:9].copy() + 0.25  # the best match lies at the oldest end
    found = veltrum.search(m, template, band=0)
    assert found.end[0] == 8 and found.start[0] == 5
    _, score = library_best(m[::-1].copy(), template[::-1].copy(), 0, 0, 0)
    assert_same_bits(found.score[0], score)


def test_pandas_labels_and_warm_up_rows(wti):
    m = veltrum.stoch_matrix(wti)
    found = veltrum.search(m, m.iloc[-20:, :8], band=1, skip_newest=20)
    assert str(found.loc[0, "start"].date()) == "1996-07-15"
    assert str(found.loc[0, "end"].date()) == "1996-08-09"
    assert round(found.loc[0, "score"], 2) == 14.78
