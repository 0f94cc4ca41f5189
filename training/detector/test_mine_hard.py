"""Hard-case mining: which scenes count as hard, and the shard it writes is one the
trainer reads."""
import json

import numpy as np
import pytest

pytest.importorskip("torch")

from data import load_index  # noqa: E402
from mine_hard import is_hard, write_shard  # noqa: E402

# a 1000-pixel-wide scene with a 100-pixel plate, a 20-pixel (2 %) plate and an ignore region
SCENE = {"size": [1000, 600], "boxes": [[100, 400, 200, 430], [700, 300, 720, 306]],
         "ignore": [[0, 100, 40, 120]]}
BOTH = [[100, 400, 200, 430], [700, 300, 720, 306]]


@pytest.mark.parametrize("at640, at320, hard, hard_by_false", [
    (BOTH, BOTH, False, False),                              # everything found
    (BOTH + [[500, 500, 560, 520]], BOTH, True, True),       # a false box at 640
    (BOTH, BOTH + [[500, 500, 560, 520]], True, True),       # a false box at 320
    (BOTH + [[2, 101, 38, 119]], BOTH, False, False),        # a box on the ignore region
    (BOTH[:1], BOTH, True, False),                           # the small plate missed at 640
    (BOTH, BOTH[:1], False, False),                          # ... at 320: out of its reach
    (BOTH, BOTH[1:], True, False),                           # the big plate missed at 320
    (BOTH[:1] + [[500, 500, 560, 520]], BOTH, True, True),   # missed and a false box
])
def test_scene_is_hard_when_a_size_misses_a_reachable_plate_or_finds_a_false_one(
        at640, at320, hard, hard_by_false):
    dets = {640: np.array(at640, np.float32).reshape(-1, 4), 320: np.array(at320, np.float32).reshape(-1, 4)}
    assert is_hard(SCENE, dets) == hard
    assert is_hard(SCENE, dets, false_only=True) == hard_by_false


def test_hard_shard_links_the_scenes_and_the_trainer_reads_it(tmp_path):
    picked = []
    for shard in ("shard-3", "shard-9"):  # the same file name in two shards
        (tmp_path / shard).mkdir()
        path = tmp_path / shard / "000001.jpg"
        path.write_bytes(shard.encode())
        picked.append((path, dict(SCENE, file="000001.jpg")))
    out = tmp_path / "shard-17-hard"
    write_shard(out, picked)
    write_shard(out, picked)  # written again (a second mining pass): no error, no duplicates
    index = load_index(out.parent)
    mined = [(p, r) for p, r in index if p.parent == out]
    assert [p.read_bytes() for p, _ in mined] == [b"shard-3", b"shard-9"]
    assert [r["boxes"] for _, r in mined] == [SCENE["boxes"]] * 2
    assert not list(out.glob("*.tmp"))
    assert json.loads((out / "labels.jsonl").read_text().splitlines()[0])["file"] == "shard-3-000001.jpg"
