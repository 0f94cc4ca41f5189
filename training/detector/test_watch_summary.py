"""Reading the measuring loop's log: figures land in the right checkpoint's row, each run is
compared with the shipped file at its own size, and a block cut short stays readable."""
from watch_summary import parse, table

LOG = """\
== 00:28 /cache/detector/s14p-640-step1162.pt
640p on 300 validation scenes: 0.25 for all boxes gives recall 93.5 %, 0.660 false boxes per scene
synthetic held-out 640p: 400 scenes, 483 plates: recall 93.0 % (plates >= 6 px at input: 93.0 %, 0 narrower), false boxes per scene 0.287 at threshold 0.25
  recall on plates >= 2.5 % of the picture width: 97.4 % (428 plates; beside, not instead of, the whole-set 93.0 %)
-- 640p (models against /cache/detector/s14p-640-step1162.pt)
reference at 0.25: validation recall 89.6 % (413 plates), false boxes per scene 0.207; br-scenes found 96.5 %, other boxes per scene 0.904
candidate at 0.25: validation recall 90.3 % (413 plates), false boxes per scene 0.250; br-scenes found 96.5 %, other boxes per scene 1.272
candidate at 0.28: validation recall 89.8 % (413 plates), false boxes per scene 0.187; br-scenes found 95.6 %, other boxes per scene 1.026
  candidate at the reference's validation false-box rate: threshold 0.28, score_offset -0.1542 puts it at 0.25
candidate at 0.30: validation recall 89.1 % (413 plates), false boxes per scene 0.160; br-scenes found 95.6 %, other boxes per scene 0.860
  candidate at the reference's real other-box rate: threshold 0.30, score_offset -0.2513 puts it at 0.25
  misses: box off 12, low score 12, nothing 10
  box fit (kept boxes at IoU >= 0.2 with a plate): < 16 px median IoU 0.631, 86.5 % at 0.5 of 37
              background:   19 (0.048 per scene); width % of the picture median 6.7 (quartiles 5.7-13.8); score median 0.31, 82 % under 0.4
     by an ignore region:    2 (0.005 per scene); width % of the picture median 6.3 (quartiles 5.9-6.8); score median 0.49, 0 % under 0.4
          plate: box off:    9 (0.022 per scene); width % of the picture median 2.4 (quartiles 1.8-2.6); score median 0.43, 44 % under 0.4
       plate: second box:    1 (0.003 per scene); width % of the picture median 27.0 (quartiles 27.0-27.0); score median 0.27, 100 % under 0.4
             text: badge:    3 (0.007 per scene); width % of the picture median 6.5 (quartiles 6.0-6.6); score median 0.33, 100 % under 0.4
              text: sign:   21 (0.052 per scene); width % of the picture median 6.7 (quartiles 3.4-16.3); score median 0.32, 71 % under 0.4
            vehicle part:   16 (0.040 per scene); width % of the picture median 5.4 (quartiles 4.0-9.3); score median 0.33, 69 % under 0.4
== 00:30 /cache/detector/s13w-320-step3724.pt
-- 320p (models against /cache/detector/s13w-320-step3724.pt)
reference at 0.25: validation recall 78.7 % (413 plates), false boxes per scene 0.327; br-scenes found 93.9 %, other boxes per scene 0.842
candidate at 0.25: validation recall 78.2 % (413 plates), false boxes per scene 0.290; br-scenes found 94.7 %, other boxes per scene 0.877
== 00:40 /cache/detector/s14p-640-step1020.pt
synthetic held-out 640p: 400 scenes, 483 plates: recall 92.5 % (plates >= 6 px at input: 92.5 %, 0 narrower), false boxes per scene 0.301 at threshold 0.25
"""


def test_each_checkpoint_gets_its_own_figures_and_a_cut_block_only_what_it_has():
    first, cut320, late = parse(LOG)
    assert (first["run"], first["step"], first["time"]) == ("s14p-640", 1162, "00:28")
    assert first["heldout"] == ("93.0", "0.287") and first["wide"] == ("97.4",)
    assert first["val"] == ("90.3", "0.250", "96.5", "1.272")
    # the point at the shipped file's validation false-box rate, not the real other-box one
    assert first["equal"] == ("0.28", "89.8", "0.187", "95.6", "1.026")
    assert first["misses"] == ("12", "12", "10") and first["fit"] == ("0.631",)
    assert first["kinds"] == ("0.059", "0.040", "0.025", "0.053")  # text, vehicle, plate, other
    # the 320 block stopped before its equal-false point and the miss analysis
    assert cut320["val"] == ("78.2", "0.290", "94.7", "0.877") and "equal" not in cut320 and "misses" not in cut320
    assert late["heldout"] == ("92.5", "0.301") and "val" not in late


def test_table_sorts_steps_and_puts_each_run_under_the_shipped_file_at_its_size():
    lines = table(parse(LOG)).splitlines()
    names = [(line.split()[0], line.split()[1]) for line in lines[1:]]
    assert names == [("shipped", "|"), ("s13w-320", "3724"),
                     ("shipped", "|"), ("s14p-640", "1020"), ("s14p-640", "1162")]
    assert "78.7 0.327  93.9 0.842" in lines[1]
    assert "89.6 0.207  96.5 0.904" in lines[3]
    assert "90.3 0.250  96.5 1.272" in lines[5]
    assert lines[5].endswith("| 12/12/10 | 0.059/0.040/0.025/0.053")
    assert lines[4].endswith("|")  # a block without the named false boxes
