"""The paired comparison of two readers on the same crops."""
import pytest

from reader.compare_reads import paired


@pytest.mark.parametrize("a, b, want", [
    # Same figures but disagreeing on two crops: the difference is zero, its noise is not.
    ([1, 0, 1, 1], [0, 1, 1, 1], (0.75, 0.75, 1, 1, 2 ** 0.5 / 4)),
    # B reads one more crop right and nothing less: one discordant crop.
    ([1, 0, 0, 1], [1, 1, 0, 1], (0.5, 0.75, 0, 1, 0.25)),
    # Identical reads: no noise in the difference at all.
    ([1, 0], [1, 0], (0.5, 0.5, 0, 0, 0.0)),
])
def test_paired_counts_only_the_crops_the_readers_disagree_on(a, b, want):
    assert paired([bool(x) for x in a], [bool(x) for x in b]) == pytest.approx(want)


@pytest.mark.parametrize("a, b", [([True], [True, False]), ([], [])])
def test_paired_refuses_sets_that_differ_or_are_empty(a, b):
    with pytest.raises(ValueError):
        paired(a, b)
