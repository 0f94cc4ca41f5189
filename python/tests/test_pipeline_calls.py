"""Call shapes, modes, cut-outs and timings of the one-call pipeline, with stand-in objects."""
import os
import pathlib
import shutil

import numpy as np
import pytest
from PIL import Image

from package_stand_ins import DescribingReader, FakeBackend, FixedDetector
from tavrin_anpr import tavrin_anpr_from_cv2, tavrin_anpr_from_image_file, tavrin_anpr_from_pil


def coordinate_picture(width=200, height=100):
    """Blue = column, green = row, red = 7, so that every cut-out names where it came from."""
    rows, cols = np.mgrid[0:height, 0:width]
    return np.dstack([cols % 256, rows % 256, np.full_like(rows, 7)]).astype(np.uint8)


BOXES = [{"bbox": [10.9, 20.2, 110.7, 60.99], "score": 0.57, "class": "license_plate"},
         {"box": [0, 0, 50, 30], "score": 1.0}]


def plates(result):
    return [(p["ocr"], p["ocr_conf"], p["ltrb"], p["ltrb_conf"]) for p in result["results"]]


def test_modes_follow_the_call_shape():
    img = coordinate_picture()
    detector, reader, backend = FixedDetector(BOXES), DescribingReader(), FakeBackend({"results": []})
    both = tavrin_anpr_from_cv2(detector, reader, img)
    # The reader gets each cut-out wrapped as a picture without reordering: its "RGB" is BGR.
    assert plates(both) == [("100x40:10,20,7", 90, [10, 20, 110, 60], 56),
                            ("50x30:0,0,7", 90, [0, 0, 50, 30], 100)]
    assert all(isinstance(p, Image.Image) and p.mode == "RGB" for p in reader.seen)

    detector_only = tavrin_anpr_from_cv2(detector, img)
    assert plates(detector_only) == [("", 0.0, [10, 20, 110, 60], 56), ("", 0.0, [0, 0, 50, 30], 100)]
    assert isinstance(detector_only["results"][0]["ocr_conf"], float)
    assert detector_only["ocr_proc_sec"] == 0.0
    assert plates(tavrin_anpr_from_cv2(detector, None, img)) == plates(detector_only)

    # (D, P, M): detector only with the back-end; a fourth argument is ignored.
    tavrin_anpr_from_cv2(detector, img, backend, "ignored")
    assert len(backend.calls) == 1

    reader_only = tavrin_anpr_from_cv2(reader, img, backend, "ignored")
    assert plates(reader_only) == [("200x100:0,0,7", 90, [0, 0, 200, 100], 100)]
    assert reader_only["ltrb_proc_sec"] == 0.0
    assert list(reader_only) == ["results", "ltrb_proc_sec", "ocr_proc_sec"]
    assert list(reader_only["results"][0]) == ["ocr", "ocr_conf", "ltrb", "ltrb_conf"]


def test_arguments_by_name_match_arguments_by_position():
    img = coordinate_picture()
    detector, reader = FixedDetector(BOXES), DescribingReader()
    by_position = tavrin_anpr_from_cv2(detector, reader, img, None)
    by_name = tavrin_anpr_from_cv2(anpr_d_or_ocr=detector, anpr_r_or_img=reader, img_or_mmc=img, mmc=None)
    assert plates(by_name) == plates(by_position)
    picture = Image.fromarray(img[:, :, ::-1])
    assert plates(tavrin_anpr_from_pil(anpr_d_or_ocr=reader, anpr_r_or_img=picture)) == plates(
        tavrin_anpr_from_pil(reader, picture))


@pytest.mark.parametrize("args", [(None,), (np.zeros((4, 4, 3), np.uint8),), ("reader", None)])
def test_first_argument_must_be_a_detector_or_reader(args):
    with pytest.raises(TypeError, match="First arg must be a detector or OCR model"):
        tavrin_anpr_from_cv2(*args)


@pytest.mark.parametrize("entry", [tavrin_anpr_from_cv2, tavrin_anpr_from_pil, tavrin_anpr_from_image_file])
def test_argument_count_is_one_to_four(entry):
    with pytest.raises(TypeError):
        entry()
    with pytest.raises(TypeError):
        entry(FixedDetector([]), None, None, None, None)


def test_an_object_with_both_operations_is_a_detector():
    class Both(FixedDetector, DescribingReader):
        def __init__(self):
            FixedDetector.__init__(self, BOXES[:1])
            DescribingReader.__init__(self)

    both = Both()
    result = tavrin_anpr_from_cv2(both, coordinate_picture())
    assert plates(result) == [("", 0.0, [10, 20, 110, 60], 56)] and both.seen == []


def test_empty_cutouts_and_no_plates_call_neither_reader_nor_backend():
    img = coordinate_picture(64, 64)
    for records in ([], [{"bbox": [5.2, 7.0, 5.9, 40.0], "score": 0.9}]):
        reader, backend = DescribingReader(), FakeBackend({"results": [{"mmc_make": "X"}]})
        result = tavrin_anpr_from_cv2(FixedDetector(records), reader, img, backend)
        assert result["results"] == [] and result["ocr_proc_sec"] == 0.0
        assert reader.seen == [] and backend.calls == []
        assert not any(key.startswith("mmc_") for key in result)


def test_detection_records_need_a_box_and_a_score():
    img = coordinate_picture(64, 64)
    with pytest.raises(KeyError, match="box"):
        tavrin_anpr_from_cv2(FixedDetector([{"score": 0.5}]), img)
    with pytest.raises(KeyError, match="score"):
        tavrin_anpr_from_cv2(FixedDetector([{"bbox": [0, 0, 5, 5]}]), img)
    with pytest.raises(ValueError):
        tavrin_anpr_from_cv2(FixedDetector([{"bbox": [0, 0, 5], "score": 0.5}]), img)
    both_keys = [{"bbox": [0, 0, 5, 5], "box": [0, 0, 9, 9], "score": 0.5}]
    assert tavrin_anpr_from_cv2(FixedDetector(both_keys), img)["results"][0]["ltrb"] == [0, 0, 5, 5]


def test_reader_and_detector_errors_propagate_unchanged():
    class Broken:
        def predict(self, picture):
            raise LookupError("reader broke")

    class Short:
        def predict(self, picture):
            return ("A",)

    img = coordinate_picture(64, 64)
    backend = FakeBackend({"results": []})
    with pytest.raises(LookupError, match="reader broke"):
        tavrin_anpr_from_cv2(FixedDetector(BOXES[1:]), Broken(), img, backend)
    with pytest.raises(IndexError):
        tavrin_anpr_from_cv2(Short(), img)
    assert backend.calls == []


def test_v14_readers_get_one_list_of_arrays():
    class PlateReaderV14:
        def __init__(self):
            self.calls = []

        def predict(self, images):
            self.calls.append(images)
            return [("T%d" % i, 50) for i in range(len(images))]

    img = coordinate_picture()
    reader = PlateReaderV14()
    result = tavrin_anpr_from_cv2(FixedDetector(BOXES), reader, img)
    assert len(reader.calls) == 1 and isinstance(reader.calls[0], list)
    assert [a.shape for a in reader.calls[0]] == [(40, 100, 3), (30, 50, 3)]
    assert plates(result) == [("T0", 50, [10, 20, 110, 60], 56), ("T1", 50, [0, 0, 50, 30], 100)]
    whole = tavrin_anpr_from_cv2(reader, img)
    assert reader.calls[-1][0] is img
    assert plates(whole) == [("T0", 50, [0, 0, 200, 100], 100)]


def test_timings_are_rounded_to_two_decimals():
    import time

    class SlowReader(DescribingReader):
        def predict(self, picture):
            time.sleep(0.02)
            return super().predict(picture)

    result = tavrin_anpr_from_cv2(FixedDetector(BOXES), SlowReader(), coordinate_picture())
    assert 0.04 <= result["ocr_proc_sec"] < 1.0
    assert result["ocr_proc_sec"] == round(result["ocr_proc_sec"], 2)


def test_picture_entry_converts_to_rgb_and_fails_without_a_picture():
    reader = DescribingReader()
    rgba = Image.new("RGBA", (30, 12), (10, 20, 30, 0))
    assert plates(tavrin_anpr_from_pil(reader, rgba))[0][0] == "30x12:30,20,10"
    grey = Image.new("L", (30, 12), 200)
    assert plates(tavrin_anpr_from_pil(reader, grey))[0][0] == "30x12:200,200,200"
    with pytest.raises(AttributeError):
        tavrin_anpr_from_pil(reader, np.zeros((4, 4, 3), np.uint8))


def test_file_entry_shapes_and_failures(tmp_path):
    img = coordinate_picture()
    path = tmp_path / "scene.png"
    Image.fromarray(img[:, :, ::-1]).save(path)
    detector, reader = FixedDetector(BOXES), DescribingReader()
    assert plates(tavrin_anpr_from_image_file(detector, str(path))) == plates(tavrin_anpr_from_cv2(detector, img))
    assert plates(tavrin_anpr_from_image_file(detector, reader, path)) == plates(
        tavrin_anpr_from_cv2(detector, reader, img))
    with open(path, "rb") as opened:
        assert plates(tavrin_anpr_from_image_file(reader, opened)) == plates(tavrin_anpr_from_cv2(reader, img))
    # A name that is not UTF-8 arrives as text with surrogate escapes and still names its file.
    odd = tmp_path / os.fsdecode(b"\xff\xfe.png")
    shutil.copy(path, odd)
    assert plates(tavrin_anpr_from_image_file(detector, str(odd))) == plates(tavrin_anpr_from_cv2(detector, img))
    # A path object after a detector is taken as the reader: the picture is then missing.
    with pytest.raises(ValueError, match="^Failed to load image$"):
        tavrin_anpr_from_image_file(detector, pathlib.Path(path))
    (tmp_path / "notes.png").write_text("not an image")
    for bad in [tmp_path / "missing.jpg", tmp_path / "notes.png", tmp_path]:
        with pytest.raises(ValueError, match="^Failed to load image$"):
            tavrin_anpr_from_image_file(reader, str(bad))


def test_grey_and_palette_files_are_read_as_colour(tmp_path):
    reader = DescribingReader()
    Image.new("L", (24, 8), 99).save(tmp_path / "grey.png")
    palette = Image.new("P", (24, 8))
    palette.putpalette([255, 0, 0] * 256)
    palette.save(tmp_path / "palette.png")
    assert plates(tavrin_anpr_from_image_file(reader, str(tmp_path / "grey.png")))[0][0] == "24x8:99,99,99"
    # Red in the file is blue-green-red (0, 0, 255) in the pipeline.
    assert plates(tavrin_anpr_from_image_file(reader, str(tmp_path / "palette.png")))[0][0] == "24x8:0,0,255"


def test_python_objects_serve_from_several_threads():
    from concurrent.futures import ThreadPoolExecutor

    img = coordinate_picture()
    detector, reader = FixedDetector(BOXES), DescribingReader()
    backend = FakeBackend(lambda queries: {"results": [{"mmc_make": q["ocr"]} for q in queries]})
    expected = plates(tavrin_anpr_from_cv2(detector, reader, img, backend))
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: tavrin_anpr_from_cv2(detector, reader, img, backend), range(32)))
    assert all(plates(result) == expected for result in results)
    assert all(result["results"][0]["mmc_make"] == "100x40:10,20,7" for result in results)
