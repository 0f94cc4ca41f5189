"""The pipeline end to end on the library's own detector and reader, loaded from the small
fixture models (the reader fixture names the brightest colour channel of what it reads)."""
import numpy as np
import pytest
from PIL import Image

import tavrin_anpr
from tavrin_anpr import (tavrin_anpr_from_cv2, tavrin_anpr_from_image_file, tavrin_anpr_from_pil,
                         tv_anpr_detector_v17, tv_anpr_ocr_v17)


@pytest.fixture
def models(shipped_models):
    return tv_anpr_detector_v17("320p_fp32", "cpu"), tv_anpr_ocr_v17("fp32", "univ", "cpu")


def scene():
    """200 x 100, blue-green-red: a red plate where the fixture detector's first box lies,
    green elsewhere."""
    bgr = np.zeros((100, 200, 3), np.uint8)
    bgr[:, :, 1] = 120
    bgr[40:60, 90:110] = (0, 0, 250)
    return bgr


def without_timings(result):
    return {key: value for key, value in result.items() if not key.endswith("_proc_sec")}


def test_array_picture_and_lossless_file_give_the_same_result(models, tmp_path):
    detector, reader = models
    bgr = scene()
    from_array = tavrin_anpr_from_cv2(detector, reader, bgr)
    texts = {tuple(plate["ltrb"]): plate["ocr"] for plate in from_array["results"]}
    assert texts[(90, 40, 110, 60)] == "R1"  # the red plate, read in the right channel order
    assert sorted(texts.values()) == ["G1", "G1", "R1"]
    picture = Image.fromarray(bgr[:, :, ::-1].copy())
    picture.save(tmp_path / "scene.png")
    assert without_timings(tavrin_anpr_from_pil(detector, reader, picture)) == without_timings(from_array)
    assert without_timings(tavrin_anpr_from_image_file(detector, reader, str(tmp_path / "scene.png"))) == \
        without_timings(from_array)


def test_detector_records_and_detector_only_mode(models):
    detector, _ = models
    records = detector.detector(scene())
    assert records and set(records[0]) == {"bbox", "score", "class"}
    assert records[0]["class"] == "license_plate"
    result = tavrin_anpr_from_cv2(detector, scene())
    assert [p["ltrb"] for p in result["results"]] == [[int(v) for v in r["bbox"]] for r in records]
    assert [p["ltrb_conf"] for p in result["results"]] == [int(r["score"] * 100) for r in records]


def test_reader_predict_takes_an_array_a_list_or_a_picture_but_a_tuple_is_one_image(models):
    _, reader = models
    red = np.zeros((20, 60, 3), np.uint8)
    red[:, :, 2] = 200
    one = reader.predict(red)
    assert isinstance(one, tuple) and one[0] == "R1"
    assert reader.predict([red, red]) == [("R2", one[1]), ("R2", one[1])]
    assert reader.predict([]) == []
    # A picture object becomes its pixel array as it is: its "red" is read as blue.
    assert reader.predict(Image.fromarray(red))[0] == "R1"
    with pytest.raises(TypeError):
        reader.predict([red, "not an array"])
    with pytest.raises(TypeError):  # a tuple of two arrays is one 4-d array, not a batch
        reader.predict((red, red))


def test_native_objects_serve_from_several_threads(models):
    from concurrent.futures import ThreadPoolExecutor

    detector, reader = models
    expected = without_timings(tavrin_anpr_from_cv2(detector, reader, scene()))
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: tavrin_anpr_from_cv2(detector, reader, scene()), range(16)))
    assert all(without_timings(r) == expected for r in results)


def test_detector_takes_a_picture_or_a_list_through_numpy(models):
    detector, _ = models
    bgr = scene()
    expected = detector.detector(bgr)
    assert expected
    # The channel order of a picture is not interpreted: its pixels are taken as they are.
    assert detector.detector(Image.fromarray(bgr)) == expected
    assert detector.detector(list(bgr)) == expected
    assert detector.detector(None) == []
    with pytest.raises(TypeError, match="uint8"):
        detector.detector(bgr.astype(np.int64).tolist())


def test_region_switches_while_threads_predict(shipped_models):
    import threading
    from concurrent.futures import ThreadPoolExecutor

    reader = tv_anpr_ocr_v17("int8", "univ", "cpu")  # the fixed-score model
    crop = np.full((20, 60, 3), 90, np.uint8)
    answers = {"univ": ("AB12", 25), "eude": ("AB12", 70), "korea": ("", 33)}
    done = threading.Event()

    def predict():
        return [reader.predict([crop] * 8) for _ in range(200)]

    def switch():
        switches = 0
        while not done.is_set():
            reader.set_region(["korea", "eude", "univ"][switches % 3])
            assert reader.current_region in answers
            switches += 1
        return switches

    with ThreadPoolExecutor(4) as pool:
        switcher = pool.submit(switch)
        predictors = [pool.submit(predict) for _ in range(3)]
        try:
            batches = [batch for future in predictors for batch in future.result(timeout=120)]
        finally:
            done.set()
        assert switcher.result(timeout=10) > 0
    # Every batch is read whole in one region.
    for batch in batches:
        assert len(set(batch)) == 1 and batch[0] in answers.values()


def test_package_region_functions():
    assert tavrin_anpr.to_api_region("Germany") == "eup"
    assert tavrin_anpr.to_internal_region("eup") == "euplus"
