#!/usr/bin/python3
"""Checks a reader configuration file (and optionally its ONNX model) before it ships.

Usage: check_config.py CONFIG [MODEL]   prints the problems found, exits 1 if there are any.

What the reader's loader needs: a JSON object with "vocab" (strings), "national_mappings"
(region code -> class indices), "mean", "std", "input_size" ([height, width]) and
"max_seq_length". On top of that a shippable model must offer the coarse regions, name only
region codes the reader knows, give every group and national code a region name can resolve
to its own list (else a caller's choice falls back to "univ"), allow the end index 3 in every
region, and have an ONNX graph
with input [N, 3, height, width] and output [N, T, len(vocab)].
"""
import json
import sys

END_INDEX = 3
COARSE_CODES = ["euplus", "na", "korea", "china", "japan"]
GROUP_CODES = ["eu", "exussr", "asia", "africa", "oceania", "southamerica", "uk"]
NATIONAL_CODES = (
    ["eu" + c for c in "ad al at ax ba be bg ch cy cz de dk es fi fr gr hr hu ie is it li lu mc me mk "
                       "mt nl no pl pt ro rs se si sk sm".split()]
    + ["exussr" + c for c in "am az by ee ge kg kz lt lv md ru su tj ua uz".split()]
    + ["asia" + c for c in "ae bh id il iq ir kh la mn my ps qa sa sg th tr vn".split()]
    + ["africaeg", "africama", "oceaniaau", "oceanianz", "ukuk", "ukgg", "ukgi", "ukje",
       "northamericaus", "northamericaca", "northamericamx", "southamericaar", "southamericabr",
       "chinahk"]
)
KNOWN_CODES = set(COARSE_CODES) | set(GROUP_CODES) | set(NATIONAL_CODES)
REQUIRED_KEYS = ["vocab", "national_mappings", "mean", "std", "input_size", "max_seq_length"]


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _is_number(v):
    return (isinstance(v, (int, float))) and not isinstance(v, bool)


def check_config(config) -> list:
    """Problems of a parsed configuration, as readable texts; empty when it is sound."""
    if not isinstance(config, dict):
        return ["configuration is not a JSON object"]
    problems = [f'missing key "{k}"' for k in REQUIRED_KEYS if k not in config]
    if problems:
        return problems
    vocab = config["vocab"]
    if not isinstance(vocab, list) or not all(isinstance(t, str) for t in vocab):
        problems.append('"vocab" must be an array of strings')
        vocab = []
    elif len(vocab) <= END_INDEX + 1:
        problems.append('"vocab" needs the four special entries and at least one character')
    else:
        tokens = vocab[END_INDEX + 1:]
        if any(t == "" for t in tokens):
            problems.append('"vocab" has an empty character entry after index 3')
        dupes = sorted({t for t in tokens if tokens.count(t) > 1})
        if dupes:
            problems.append(f'"vocab" repeats entries: {dupes[:5]}')
    mappings = config["national_mappings"]
    if not isinstance(mappings, dict):
        problems.append('"national_mappings" must be an object')
        mappings = {}
    for code in COARSE_CODES:
        if mappings and code not in mappings:
            problems.append(f'"national_mappings" lacks the coarse region "{code}"')
    missing = [c for c in GROUP_CODES + NATIONAL_CODES if mappings and c not in mappings]
    if missing:
        problems.append(f'"national_mappings" lacks {len(missing)} region(s), which would fall back '
                        f'to "univ": {", ".join(missing[:8])}{" ..." if len(missing) > 8 else ""}')
    for code, indices in mappings.items():
        if code not in KNOWN_CODES:
            problems.append(f'"national_mappings" key "{code}" is not a region code of the reader')
        if not isinstance(indices, list) or not all(_is_int(i) for i in indices):
            problems.append(f'"national_mappings"["{code}"] must be an array of integers')
            continue
        if END_INDEX not in indices:
            problems.append(f'"national_mappings"["{code}"] lacks the end index 3')
        outside = [i for i in indices if not 0 <= i < len(vocab)]
        if vocab and outside:
            problems.append(f'"national_mappings"["{code}"] has indices outside "vocab": {outside[:5]}')
        if not any(i > END_INDEX for i in indices):
            problems.append(f'"national_mappings"["{code}"] allows no character')
    for key in ("mean", "std"):
        v = config[key]
        if not isinstance(v, list) or len(v) != 3 or not all(_is_number(x) for x in v):
            problems.append(f'"{key}" must be an array of three numbers')
    if isinstance(config["std"], list) and any(_is_number(x) and x <= 0 for x in config["std"]):
        problems.append('"std" must be positive')
    size = config["input_size"]
    if not isinstance(size, list) or len(size) != 2 or not all(_is_int(x) and x > 0 for x in size):
        problems.append('"input_size" must be [height, width], two positive integers')
    if not _is_int(config["max_seq_length"]) or config["max_seq_length"] <= 0:
        problems.append('"max_seq_length" must be a positive integer')
    return problems


def _dims(value_info):
    return [d.dim_value if d.HasField("dim_value") else (d.dim_param or None)
            for d in value_info.type.tensor_type.shape.dim]


def check_model(config: dict, model_path: str) -> list:
    """Problems of the ONNX model against its configuration (needs python3-onnx)."""
    import onnx
    model = onnx.load(model_path)
    onnx.checker.check_model(model)
    problems = []
    inputs = [i for i in model.graph.input if i.name not in {t.name for t in model.graph.initializer}]
    inp, out = inputs[0], model.graph.output[0]
    if inp.type.tensor_type.elem_type != onnx.TensorProto.FLOAT:
        problems.append("model input is not float32")
    d = _dims(inp)
    h, w = config["input_size"]
    if len(d) != 4 or isinstance(d[0], int) or d[1:] != [3, h, w]:
        problems.append(f"model input is {d}, expected [N, 3, {h}, {w}] with a dynamic N")
    o = _dims(out)
    if len(o) != 3 or isinstance(o[0], int) or o[2] != len(config["vocab"]):
        problems.append(f"model output is {o}, expected [N, T, {len(config['vocab'])}]")
    elif o[1] != config["max_seq_length"]:
        problems.append(f"model output has {o[1]} steps, \"max_seq_length\" says {config['max_seq_length']}")
    return problems


def main(argv) -> int:
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2])
        return 2
    with open(argv[1], encoding="utf-8") as f:
        config = json.load(f)
    problems = check_config(config)
    if not problems and len(argv) == 3:
        problems = check_model(config, argv[2])
    for p in problems:
        print(f"{argv[1]}: {p}")
    if not problems:
        print(f"{argv[1]}: ok ({len(config['vocab'])} classes, {len(config['national_mappings'])} regions)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
