"""The make/model/colour merge as Python callers see it, with a stand-in back-end."""
import numpy as np
import pytest

from package_stand_ins import FakeBackend, FixedDetector
from tavrin_anpr import tavrin_anpr_from_cv2

IMG = np.zeros((1080, 1920, 3), np.uint8)
BOXES = [{"bbox": [100, 50, 300, 120], "score": 0.9}, {"bbox": [0, 0, 40, 40], "score": 0.8},
         {"bbox": [50, 50, 90, 90], "score": 0.7}]


def test_backend_gets_the_callers_picture_and_fractional_boxes():
    backend = FakeBackend({"results": []})
    tavrin_anpr_from_cv2(FixedDetector(BOXES[:1]), IMG, backend)
    (img, queries), = backend.calls
    assert img is IMG
    assert queries == [{"ocr": "", "ltrb": [0.0521, 0.0463, 0.1562, 0.1111]}]


@pytest.mark.parametrize(
    "fields, ocr, ocr_conf",
    [
        ({"mmc_plate": "ZZ99", "mmc_plate_conf": 0.87}, "ZZ99", 87.0),
        ({"mmc_plate": "ZZ99", "mmc_plate_conf": 0.8749}, "ZZ99", 87.5),
        ({"mmc_plate": "ZZ99"}, "ZZ99", 0),
        ({"mmc_plate": "", "mmc_plate_conf": 0.9}, "", 0.0),
    ],
)
def test_an_empty_plate_text_is_filled_from_the_backend(fields, ocr, ocr_conf):
    answer = {"results": [dict({"mmc_make": "Skoda", "mmc_make_conf": 0.9}, **fields)]}
    result = tavrin_anpr_from_cv2(FixedDetector(BOXES[:1]), IMG, FakeBackend(answer))
    plate = result["results"][0]
    assert (plate["ocr"], plate["ocr_conf"]) == (ocr, ocr_conf)
    assert type(plate["ocr_conf"]) is type(ocr_conf)
    assert list(plate)[:6] == ["ocr", "ocr_conf", "ltrb", "ltrb_conf", "mmc_make", "mmc_make_conf"]


def test_a_read_plate_keeps_its_text():
    class Reader:
        def predict(self, picture):
            return ("AB12", 95)

    answer = {"results": [{"mmc_plate": "ZZ99", "mmc_plate_conf": 0.5}]}
    result = tavrin_anpr_from_cv2(FixedDetector(BOXES[:1]), Reader(), IMG, FakeBackend(answer))
    assert (result["results"][0]["ocr"], result["results"][0]["ocr_conf"]) == ("AB12", 95)


def test_short_answers_and_figures():
    answer = {"mmc_calls_today": 3, "results": [{"mmc_color": "red"}, {"mmc_color": "blue"}],
              "mmc_backend": "local", "mmc_request_sec": 0.4}
    result = tavrin_anpr_from_cv2(FixedDetector(BOXES), IMG, FakeBackend(answer))
    assert [len(p) for p in result["results"]] == [5, 5, 4]
    assert list(result) == ["results", "ltrb_proc_sec", "ocr_proc_sec", "mmc_request_sec", "mmc_calls_today"]
    figures_only = tavrin_anpr_from_cv2(FixedDetector(BOXES[:1]), IMG, FakeBackend({"mmc_model_sec": 1.25}))
    assert figures_only["mmc_model_sec"] == 1.25 and len(figures_only["results"][0]) == 4


class QuotaError(RuntimeError):
    pass


def raising(error):
    def answer(queries):
        raise error
    return answer


@pytest.mark.parametrize(
    "answer, text",
    [
        (raising(RuntimeError("Connection failed: refused")), "Connection failed: refused"),
        (raising(RuntimeError("Daily quota exceeded")), "Daily quota exceeded"),
        (raising(ValueError("Invalid image")), "ValueError: Invalid image"),
        (raising(QuotaError("over")), "QuotaError: over"),
        (raising(ZeroDivisionError("division by zero")), "ZeroDivisionError: division by zero"),
        (["not", "a", "mapping"], "TypeError: MMC answer is not a mapping"),
        ({"results": [{"mmc_make": "VW"}, "oops", {}], "mmc_model_sec": 1.0},
         "TypeError: MMC result entry is not a mapping"),
        ({"results": [{"mmc_make": object()}]}, "TypeError: Value of type object is not supported here"),
    ],
)
def test_backend_failures_never_escape(answer, text):
    result = tavrin_anpr_from_cv2(FixedDetector(BOXES), IMG, FakeBackend(answer))
    assert result["mmc_error"] == text
    assert "mmc_model_sec" not in result
    assert len(result["results"]) == 3
