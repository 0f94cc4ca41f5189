"""The evaluation of `tv-anpr read` on real scenes, end to end with the built program."""
import json
import shutil

import pytest

from evaluate_read import REPO, main


def test_the_programs_plates_are_matched_with_the_eval_photos_plates(tmp_path, capsys):
    tv_anpr = REPO / "build" / "bin" / "tv-anpr"
    if not tv_anpr.exists():
        pytest.fail(f"{tv_anpr} is missing: the release build comes first")
    sample = json.loads((REPO / "samples/scene-01.json").read_text())
    box = sample["plates"][0]["box"]
    oi = tmp_path / "oi"
    (oi / "images").mkdir(parents=True)
    shutil.copy(REPO / "samples/scene-01.jpg", oi / "images/e.jpg")
    shutil.copy(REPO / "samples/scene-01.jpg", oi / "images/missed.jpg")
    (oi / "images/t.jpg").write_bytes(b"a train row is never read")
    far = [1200, 10, 1260, 24]   # boxed where the picture has no plate: never found
    (oi / "labels.csv").write_text("file,width,height,split,boxes\n"
                                   f'e.jpg,1280,720,eval,"{[box]}"\n'
                                   f'missed.jpg,1280,720,eval,"{[far]}"\n'
                                   't.jpg,1280,720,train,"[[1, 1, 50, 20]]"\n')
    main(["--build", str(REPO / "build"), "--scenes", str(oi)])
    out = " ".join(capsys.readouterr().out.split())
    assert "oi eval, tv-anpr read (defaults): 2 photos" in out
    assert "| main (widest) plate boxed and read | 50.0 % of 2 |" in out
    # the second photo's plate is read where nothing is boxed
    assert "| false plates per photo | 0.50 |" in out
