"""Stand-in objects for the package tests: a detector with fixed records, a reader that
describes what it is given, and a make/model/colour back-end (the real ones talk to a cloud
service or llama-server, which this machine does not have)."""
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


class FixedDetector:
    """A detector object with fixed detection records."""

    def __init__(self, records):
        self.records = records
        self.calls = 0

    def detector(self, img):
        self.calls += 1
        return self.records


class DescribingReader:
    """A reader whose text describes the picture: '<w>x<h>:<first pixel>'."""

    def __init__(self):
        self.seen = []

    def predict(self, picture):
        self.seen.append(picture)
        width, height = picture.size
        return ("%dx%d:%s" % (width, height, ",".join(map(str, picture.getpixel((0, 0))))), 90)


class FakeBackend:
    """A make/model/colour back-end that answers from a function of the queries."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def enrich(self, img, queries):
        self.calls.append((img, queries))
        return self.answer(queries) if callable(self.answer) else self.answer
