"""One synthetic road scene: a background, text-like distractors, vehicles with plates in
perspective (near ones over far ones), then photographic conditions.

Each plate is labelled with the axis-aligned box of its four corners. Plates cut by the
picture edge or hidden behind another vehicle are returned as "ignore" regions: the
detector is neither rewarded nor punished there.
"""
import math
import random
from dataclasses import dataclass, field

import numpy as np
from PIL import Image

from . import distractors, effects, geometry, real_look
from .backgrounds import background
from .plate_source import plate_image
from .plate_wear import wear_plate
from .real_plates import real_plate_image
from .vehicles import vehicle

DETECTOR_INPUT = 640  # the larger of the detector's square inputs, which a scene is stretched to
SCENE_SIZES = [(1280, 720), (1280, 960), (1024, 768), (1280, 1280), (960, 960), (720, 1280),
               (1032, 581), (800, 600), (1920, 1080)]


@dataclass
class Scene:
    image: Image.Image
    jpeg: bytes = b""                            # the picture as its JPEG file
    boxes: list = field(default_factory=list)    # [x1, y1, x2, y2] in pixels, one per plate
    texts: list = field(default_factory=list)    # plate text per box
    ignore: list = field(default_factory=list)   # [x1, y1, x2, y2] regions not to score
    # per box, how its plate was drawn: view angles (radians), steep side view, photo
    # exposure, wear, on its own or on a vehicle (in a surround, with a photo's finish, dimmed
    # to the bumper's brightness), a real plate's picture or the renderer's, the scene's
    # real-photo look and condition strength, and its share inside the picture and hidden
    # behind nearer vehicles
    drawn: list = field(default_factory=list)
    # what was drawn where, in drawing order (later ones cover earlier ones): {"kind", "box"}
    # with kind one of the distractors' kinds ("sign", "shop front", "logo", "badge",
    # "plate-like board"), "vehicle" or "plate mount" (the board around a plate on its own);
    # the box is the drawn layer's extent clipped to the picture, so a vehicle's box holds
    # its plate, badges and stickers
    layout: list = field(default_factory=list)


def _plate_width_fraction(rng: random.Random) -> float:
    pick = rng.random()
    if pick < 0.4:
        return math.exp(rng.uniform(math.log(0.015), math.log(0.1)))
    if pick < 0.9:
        return rng.uniform(0.1, 0.4)
    return rng.uniform(0.4, 0.8)


def _paste_warped(canvas: Image.Image, layer: Image.Image, quad):
    """Warps layer onto quad in canvas coordinates, drawing only the part inside the canvas.
    Returns (forward homography layer->canvas, alpha mask of the canvas region, origin)."""
    W, H = canvas.size
    x0 = max(0, int(math.floor(quad[:, 0].min())))
    y0 = max(0, int(math.floor(quad[:, 1].min())))
    x1 = min(W, int(math.ceil(quad[:, 0].max())))
    y1 = min(H, int(math.ceil(quad[:, 1].max())))
    if x1 - x0 < 1 or y1 - y0 < 1:
        return geometry.homography([(0, 0), (layer.width, 0), (layer.width, layer.height),
                                    (0, layer.height)], quad), None, (0, 0)
    local = quad - np.array([x0, y0])
    warped, _ = geometry.warp_layer(layer, local, (x1 - x0, y1 - y0))
    canvas.paste(warped, (x0, y0), warped)
    fwd = geometry.homography([(0, 0), (layer.width, 0), (layer.width, layer.height),
                               (0, layer.height)], quad)
    return fwd, np.asarray(warped)[:, :, 3], (x0, y0)


def _small_plate_fracs(rng: random.Random) -> list[float]:
    """Far traffic: two to six plates of 1.2 % to 6 % of the picture width, sometimes
    with one nearer vehicle."""
    fracs = [math.exp(rng.uniform(math.log(0.012), math.log(0.06))) for _ in range(rng.randint(2, 6))]
    if rng.random() < 0.4:
        fracs.append(min(0.3, _plate_width_fraction(rng)))
    return sorted(fracs)


def _large_plate_fracs(rng: random.Random) -> list[float]:
    """A close-up: one plate of 20 % to 80 % of the picture width, sometimes with a far one
    behind it."""
    fracs = [rng.uniform(0.2, 0.8)]
    if rng.random() < 0.3:
        fracs.insert(0, math.exp(rng.uniform(math.log(0.015), math.log(0.1))))
    return fracs


# how often a plate is drawn on its own (a close crop, a wall, a trailer), by focus
ALONE_SHARE = {"large": 0.45}


def _extent(quad, W, H) -> list[float] | None:
    """The quad's bounding box clipped to the picture, or None when it lies outside."""
    x1, y1 = max(0.0, float(quad[:, 0].min())), max(0.0, float(quad[:, 1].min()))
    x2, y2 = min(float(W), float(quad[:, 0].max())), min(float(H), float(quad[:, 1].max()))
    return [x1, y1, x2, y2] if x2 > x1 and y2 > y1 else None


def _place_distractors(rng, canvas, count, layout, plate_like=False):
    W, H = canvas.size
    for _ in range(count):
        if plate_like:  # plate-sized, so that size alone never tells them apart
            width = int(W * math.exp(rng.uniform(math.log(0.015), math.log(0.25))))
            kind, layer = "plate-like board", distractors.plate_like_board(rng, max(16, width))
        else:
            width = int(W * math.exp(rng.uniform(math.log(0.02), math.log(0.4))))
            kind, layer = distractors.any_distractor(rng, max(12, width))
        scale = width / max(1, layer.width)
        quad = geometry.view_quad(rng, layer.width, layer.height,
                                  rng.uniform(-0.1, 0.95) * W, rng.uniform(-0.05, 0.9) * H, scale,
                                  rng.uniform(-0.3, 0.3), rng.uniform(-0.1, 0.1), rng.gauss(0, 0.05))
        _paste_warped(canvas, layer, quad)
        if (box := _extent(quad, W, H)) is not None:
            layout.append({"kind": kind, "box": box})


FOCUSES = ("small", "negatives", "large")


def make_scene(rng: random.Random, bg_paths: list[str], size=None, strength: float = 1.0,
               region: str | None = None, plate_fracs=None, focus: str | None = None,
               plate_wear: float = 0.0, surround: float = 0.0, real_photo: float = 0.0,
               vehicle_finish: float = 0.0, low_res: float = 0.0,
               plate_blend: float = 0.0, real_plates: float = 0.0) -> Scene:
    """Renders one scene. size=(w, h) or None for a random common photo size;
    plate_fracs fixes the plate widths as fractions of the picture width. focus draws
    more of what the detector finds hardest: "small" far plates, "negatives"
    (plate-shaped boards and stickers with words, on walls and on vehicles), or "large"
    close-ups (a plate of a fifth to four fifths of the width, nearly half of them on their
    own, without a vehicle around them).
    plate_wear is the share of plates drawn dirty, faded or with glare (wear_plate);
    surround the share of vehicles whose plate sits in a real car's surround (recess,
    holder frame, screws, reflections); real_photo the share of scenes drawn with what real
    photos do (real_look: steep views and photo exposure of some plates, the camera's
    sharpening, colour smear and a second JPEG); vehicle_finish the share of vehicles whose
    body and glass get a photo's finish (street reflections, glints, seams) and plain
    rectangles beside the plate (vehicle_finish module); low_res the share of scenes saved
    small (480-800 pixels across, real_look.shrink), as shared photos are; plate_blend the
    share of vehicles whose plate is dimmed to about the bumper's brightness (blend_plate);
    real_plates the share of plates that are real plate pictures (real_plates module) instead
    of the renderer's, where the picture is no narrower than the plate at the detector's input
    (else the renderer's plate is drawn). Without a focus, wear, surround, real photo, finish,
    low resolution, blend or real plates the scene stream is the one the held-out and
    validation sets were rendered with."""
    if focus is not None and focus not in FOCUSES:
        raise ValueError(f"unknown scene focus {focus!r}; known: {', '.join(FOCUSES)}")
    W, H = size or rng.choice(SCENE_SIZES)
    photo = real_photo > 0 and rng.random() < real_photo  # no draw when off: streams stay
    canvas = background(rng, bg_paths, (W, H))
    layout = []
    _place_distractors(rng, canvas, rng.randint(1, 6), layout)
    if focus == "negatives":
        _place_distractors(rng, canvas, rng.randint(2, 6), layout, plate_like=True)
    if plate_fracs is None and focus == "small":
        plate_fracs = _small_plate_fracs(rng)
    if plate_fracs is None and focus == "large":
        plate_fracs = _large_plate_fracs(rng)
    if plate_fracs is None:
        n = 0 if rng.random() < 0.07 else rng.choice([1, 1, 2, 2, 3, 4])
        plate_fracs = sorted((_plate_width_fraction(rng) for _ in range(n)))
        if len(plate_fracs) > 1:  # one big plate at most: big plates are near vehicles
            plate_fracs = [min(f, 0.15) for f in plate_fracs[:-1]] + plate_fracs[-1:]
    plates = []  # per plate: box, text, coverage mask, box area in canvas
    for frac in plate_fracs:  # small (far) first, so near vehicles cover far ones
        real = real_plates > 0 and rng.random() < real_plates  # no draw when off: streams stay
        if real:
            img, text = real_plate_image(rng)
            # enlarged past what was photographed, a real picture is a blurred patch in a sharp
            # scene: the network would learn the seam rather than the plate
            real = img.width >= frac * DETECTOR_INPUT
        if not real:
            img, text = plate_image(rng, region)
        worn = plate_wear > 0 and rng.random() < plate_wear
        if worn:  # no draw without wear: streams stay
            img = wear_plate(rng, img)
        steep = photo and rng.random() < 0.4
        exposed = photo and rng.random() < 0.6
        if exposed:
            img = real_look.expose_plate(rng, img)
        target_w = frac * W
        pw = int(min(360, max(24, target_w * 1.1)))
        yaw, pitch, roll = rng.uniform(-0.35, 0.35), rng.uniform(-0.15, 0.15), rng.gauss(0, 0.04)
        alone = rng.random() < ALONE_SHARE.get(focus, 0.12)
        in_surround = finished = blended = False
        if alone:  # a plate on its own (a close crop, a wall, a trailer)
            mount = Image.new("RGBA", (int(pw * 1.15), int(pw * 1.15 * img.height / img.width) + 8),
                              tuple(rng.randint(0, 255) for _ in range(3)) + (255,))
            mount.paste(img.resize((pw, max(4, int(pw * img.height / img.width))), Image.BILINEAR),
                        (int(pw * 0.075), 4))
            layer, pquad = mount, [(int(pw * 0.075), 4), (int(pw * 1.075), 4),
                                   (int(pw * 1.075), 4 + int(pw * img.height / img.width)),
                                   (int(pw * 0.075), 4 + int(pw * img.height / img.width))]
        else:
            # drawn in the order the call's arguments were: the stream stays
            body = rng.uniform(0.2, 0.3)
            sticker = focus == "negatives" and rng.random() < 0.6
            in_surround = surround > 0 and rng.random() < surround
            finished = vehicle_finish > 0 and rng.random() < vehicle_finish
            blended = plate_blend > 0 and rng.random() < plate_blend
            layer, pquad = vehicle(rng, img, body, pw, plate_like_sticker=sticker,
                                   surround=in_surround,
                                   finish_paths=bg_paths if finished else None, blend=blended)
        scale = target_w / pw
        # choose the plate centre, then put the layer so the plate lands there
        # a close-up's plate is kept inside the picture: cut by the edge it would only be ignored
        edge = min(0.5, 0.55 * frac + 0.03) if focus == "large" else 0.05
        cx = rng.uniform(edge, 1 - edge) * W
        cy = rng.uniform(*((0.25, 0.8) if focus == "large" else (0.15, 0.95))) * H
        quad = geometry.view_quad(rng, layer.width, layer.height, 0, 0, scale, yaw, pitch, roll)
        if steep:
            quad = real_look.steep_view(rng, quad)
        fwd0 = geometry.homography([(0, 0), (layer.width, 0), (layer.width, layer.height),
                                    (0, layer.height)], quad)
        pc = geometry.apply(fwd0, pquad).mean(axis=0)
        quad = quad + np.array([cx, cy]) - pc
        fwd, alpha, origin = _paste_warped(canvas, layer, quad)
        if (extent := _extent(quad, W, H)) is not None:
            layout.append({"kind": "plate mount" if alone else "vehicle", "box": extent})
        # earlier plates lose what this layer covers
        if alpha is not None:
            for p in plates:
                bx0, by0, bx1, by1 = p["ibox"]
                ax0, ay0 = bx0 - origin[0], by0 - origin[1]
                sub = alpha[max(0, ay0):max(0, by1 - origin[1]), max(0, ax0):max(0, bx1 - origin[0])]
                if sub.size:
                    m = p["covered"][max(0, -ay0):max(0, -ay0) + sub.shape[0],
                                     max(0, -ax0):max(0, -ax0) + sub.shape[1]]
                    m |= sub[:m.shape[0], :m.shape[1]] > 128
        corners = geometry.apply(fwd, pquad)
        box = [corners[:, 0].min(), corners[:, 1].min(), corners[:, 0].max(), corners[:, 1].max()]
        ibox = [int(max(0, math.floor(box[0]))), int(max(0, math.floor(box[1]))),
                int(min(W, math.ceil(box[2]))), int(min(H, math.ceil(box[3])))]
        covered = np.zeros((max(0, ibox[3] - ibox[1]), max(0, ibox[2] - ibox[0])), bool)
        drawn = {"yaw": round(yaw, 3), "pitch": round(pitch, 3), "roll": round(roll, 3),
                 "steep": steep, "exposed": exposed, "worn": worn, "alone": alone,
                 "surround": in_surround, "finish": finished, "blend": blended, "real": real}
        plates.append({"box": box, "ibox": ibox, "text": text, "covered": covered, "drawn": drawn})

    canvas, jpeg = effects.apply_conditions(rng, canvas, strength)
    if photo:
        canvas, jpeg = real_look.camera_look(rng, canvas)
    if low_res > 0 and rng.random() < low_res:  # no draw when off: streams stay
        canvas, jpeg, factor = real_look.shrink(rng, canvas)
        W, H = canvas.size
        for p in plates:
            p["box"] = [v * factor for v in p["box"]]
        for part in layout:
            part["box"] = [v * factor for v in part["box"]]
    scene = Scene(canvas, jpeg, layout=[{"kind": part["kind"], "box": [round(v, 2) for v in part["box"]]}
                                        for part in layout])
    scene_notes = {"photo": photo, "strength": round(strength, 3)}
    for p in plates:
        x1, y1, x2, y2 = p["box"]
        full = max(1e-6, (x2 - x1) * (y2 - y1))
        cx1, cy1, cx2, cy2 = max(0, x1), max(0, y1), min(W, x2), min(H, y2)
        inside = max(0, cx2 - cx1) * max(0, cy2 - cy1) / full
        hidden = p["covered"].mean() if p["covered"].size else 1.0
        if inside <= 0:
            continue
        clipped = [float(cx1), float(cy1), float(cx2), float(cy2)]
        if inside >= 0.9 and hidden <= 0.25:
            scene.boxes.append(clipped)
            scene.texts.append(p["text"])
            scene.drawn.append({**p["drawn"], **scene_notes, "inside": round(inside, 3),
                                "hidden": round(float(hidden), 3)})
        else:
            scene.ignore.append(clipped)
    return scene
