"""The error breakdown by token class that the evaluation prints for the CJK crops."""
import pytest

from reader.evaluate import Item, token_class, token_errors


@pytest.mark.parametrize("token, kind", [
    ("7", "digit"), ("K", "letter"), ("Š", "letter"), ("가", "hangul"), ("서울", "hangul name"),
    ("皖", "han"), ("品川", "han name"), ("あ", "kana"),
])
def test_token_class(token, kind):
    assert token_class(token) == kind


def test_token_errors_count_only_reads_of_the_right_length_per_family_and_class():
    items = [Item("12가3456", "korea"), Item("서울12가3456", "korea"), Item("皖A12345", "china"),
             Item("AB123", "eude")]
    reads = ["12나3456",          # one Hangul syllable wrong
             "12가3456",          # the region name dropped: another length, not counted
             "陕A12346",          # province and one digit wrong
             "AB128"]
    counts = token_errors(reads, items)
    assert counts["korea"] == {"digit": [0, 6], "hangul": [1, 1]}
    assert counts["china"] == {"han": [1, 1], "letter": [0, 1], "digit": [1, 5]}
    assert counts["latin"] == {"letter": [0, 2], "digit": [1, 3]}
