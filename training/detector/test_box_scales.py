"""Choosing the box scales: the train reads choose, br-scenes is a floor."""
from box_scales import pick


def row(w, h, train, br=None):
    r = {"width_scale": w, "height_scale": h, "train": {"read": train}}
    if br is not None:
        r["br"] = {"read": br}
    return r


def test_the_most_train_reads_win_unless_br_scenes_reads_fewer_than_the_plain_box():
    rows = [row(1, 1, 400, 105), row(1.1, 1, 417, 107), row(1.18, 1.08, 429, 102),
            row(1.14, 1.08, 427, 105), row(1.18, 1, 427, 105)]
    best = pick(rows)
    assert (best["width_scale"], best["height_scale"]) == (1.18, 1)   # tie: the smaller box
    # without br-scenes the train reads alone choose
    assert pick([row(1, 1, 400), row(1.18, 1.08, 429)])["width_scale"] == 1.18
