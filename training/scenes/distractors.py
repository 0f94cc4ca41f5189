"""Things that look like text but are not plates: signs, shop fronts, logos, stickers,
badges and phone numbers, drawn as RGBA layers."""
import random
import string

from PIL import Image, ImageDraw, ImageFont

from .fonts import font_paths

WORDS = ("TAXI EXIT STOP PARKING HOTEL OPEN SALE PHARMACY BANK CAFE BAR POLICE SCHOOL BUS "
         "MARKET FARMACIA ESTACIONAMENTO PADARIA MERCADO ENTRADA SAIDA ALUGA-SE VENDE-SE "
         "OFFICINA PNEUS LAVAGEM AUTO CENTER SERVICE DIESEL GASOLINA ETANOL FLEX TURBO "
         "SPORT LIMITED HYBRID EXPRESS DELIVERY FRETE MUDANCAS ONE WAY ZONA AZUL "
         "RUA AVENIDA PRACA CENTRO SHOPPING BAKERY PIZZA BURGER GRILL LOJA MODAS "
         "HOSPITAL EMERGENCIA CAUTION SLOW YIELD NO ENTRY DETOUR WELCOME").split()


def _font(rng, size):
    return ImageFont.truetype(rng.choice(font_paths()), max(6, int(size)))


def _color(rng, lo=0, hi=255):
    return tuple(rng.randint(lo, hi) for _ in range(3))


def _contrasting(rng, bg):
    lum = 0.3 * bg[0] + 0.59 * bg[1] + 0.11 * bg[2]
    return _color(rng, 0, 70) if lum > 128 else _color(rng, 190, 255)


def random_text(rng: random.Random) -> str:
    kind = rng.random()
    if kind < 0.5:
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
    if kind < 0.65:  # phone numbers, as on vans and shop fronts
        return f"({rng.randint(11, 99)}) {rng.randint(2000, 99999)}-{rng.randint(1000, 9999)}"
    if kind < 0.8:
        word = rng.choice(WORDS)
        return word.capitalize() if rng.random() < 0.5 else word.lower()
    if kind < 0.9:  # web and street addresses
        return f"www.{rng.choice(WORDS).lower()}.com"
    return f"{rng.choice(WORDS)} {rng.randint(1, 2000)}"


def _text_layer(rng, text, height, color):
    font = _font(rng, height)
    box = ImageDraw.Draw(Image.new("L", (1, 1))).textbbox((0, 0), text, font=font)
    w, h = box[2] - box[0] + 4, box[3] - box[1] + 4
    layer = Image.new("RGBA", (max(1, w), max(1, h)), (0, 0, 0, 0))
    ImageDraw.Draw(layer).text((2 - box[0], 2 - box[1]), text, fill=color + (255,), font=font)
    return layer


def sign(rng: random.Random, width: int) -> Image.Image:
    """A board with one to three lines of text."""
    lines = [random_text(rng) for _ in range(rng.choice([1, 1, 2, 3]))]
    bg = _color(rng)
    fg = _contrasting(rng, bg)
    line_h = max(8, int(width / max(6, max(len(t) for t in lines)) * rng.uniform(1.2, 1.8)))
    layers = [_text_layer(rng, t, line_h, fg) for t in lines]
    pad = int(line_h * rng.uniform(0.2, 0.8))
    w = max(l.width for l in layers) + 2 * pad
    h = sum(l.height for l in layers) + pad * (len(layers) + 1)
    board = Image.new("RGBA", (w, h), bg + (255,))
    d = ImageDraw.Draw(board)
    if rng.random() < 0.5:
        d.rectangle([0, 0, w - 1, h - 1], outline=_contrasting(rng, bg), width=max(1, pad // 3))
    y = pad
    for l in layers:
        x = pad if rng.random() < 0.3 else (w - l.width) // 2
        board.alpha_composite(l, (x, y))
        y += l.height + pad
    return board


def shop_front(rng: random.Random, width: int) -> Image.Image:
    """A long band with big letters, as above shops."""
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 2)))
    bg = _color(rng)
    layer = _text_layer(rng, text, width / max(4, len(text)) * 1.6, _contrasting(rng, bg))
    band = Image.new("RGBA", (layer.width + layer.height, int(layer.height * 1.5)), bg + (255,))
    band.alpha_composite(layer, (layer.height // 2, layer.height // 4))
    return band


def logo(rng: random.Random, width: int) -> Image.Image:
    """A round or oval emblem, sometimes with letters."""
    h = int(width * rng.uniform(0.5, 1.0))
    layer = Image.new("RGBA", (width, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    col = _color(rng)
    d.ellipse([0, 0, width - 1, h - 1], fill=col + (255,), outline=_contrasting(rng, col),
              width=max(1, width // 12))
    if rng.random() < 0.7:
        letters = "".join(rng.choice(string.ascii_uppercase) for _ in range(rng.randint(1, 4)))
        t = _text_layer(rng, letters, h * 0.45, _contrasting(rng, col))
        t.thumbnail((int(width * 0.8), int(h * 0.8)))
        layer.alpha_composite(t, ((width - t.width) // 2, (h - t.height) // 2))
    return layer


def badge(rng: random.Random, height: int) -> Image.Image:
    """Chrome or dark lettering as car makers put on bodies: a model name or an engine size."""
    text = rng.choice([rng.choice(WORDS).capitalize(), rng.choice(WORDS),
                       f"{rng.randint(1, 3)}.{rng.randint(0, 9)}", f"{rng.randint(1, 2)}.{rng.randint(0, 9)} 16V",
                       rng.choice(["TSI", "GTI", "LX", "EX", "XEi", "SE", "4x4", "TDI"])])
    col = rng.choice([(200, 200, 205), (230, 230, 230), (40, 40, 40), (160, 160, 170)])
    return _text_layer(rng, text, height, col)


def sticker(rng: random.Random, width: int) -> Image.Image:
    """A small label with text, as dealers and parking permits leave on cars."""
    return sign(rng, width)


def any_distractor(rng: random.Random, width: int) -> tuple[str, Image.Image]:
    """A sign, shop front, logo or badge, and which of them it is."""
    pick = rng.random()
    if pick < 0.5:
        return "sign", sign(rng, width)
    if pick < 0.7:
        return "shop front", shop_front(rng, width)
    if pick < 0.85:
        return "logo", logo(rng, max(8, width // 3))
    return "badge", badge(rng, max(8, width // 6))


def _plate_like_text(rng: random.Random) -> str:
    """One line that is not a plate number: words, phone numbers, dealer names, short codes
    mixing letters and digits in a layout no plate uses."""
    kind = rng.random()
    if kind < 0.35:
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 2)))
    if kind < 0.55:  # with an area code or a word: a bare digit group can be a plate
        return rng.choice(["({}) ".format(rng.randint(11, 99)), "TEL ", "FONE ", "WHATS "]) + \
            f"{rng.randint(2000, 99999)}-{rng.randint(1000, 9999)}"
    if kind < 0.7:
        return rng.choice(WORDS).capitalize()
    if kind < 0.85:
        return f"{rng.choice(WORDS)} {rng.randint(1, 99)}"
    return f"www.{rng.choice(WORDS).lower()}.com.br"


def plate_like_board(rng: random.Random, width: int) -> Image.Image:
    """A small board with a plate's shape and colours but not its layout: one line of
    words or a phone number, sometimes a thin frame. Dealer plates, parking permits,
    bumper stickers and house-number boards look like this and were the commonest false
    finds. No coloured band across the top: over a white board that is the Mercosur
    layout, and the detector learned to reject real Mercosur plates from it."""
    aspect = rng.uniform(2.0, 5.0)
    w, h = max(16, width), max(6, int(width / aspect))
    bg = rng.choice([(240, 240, 238), (250, 215, 40), (225, 225, 225), (250, 250, 250),
                     (30, 30, 30), (20, 60, 140), (200, 30, 30)])
    bg = tuple(max(0, min(255, c + rng.randint(-20, 20))) for c in bg)
    fg = _contrasting(rng, bg)
    board = Image.new("RGBA", (w, h), bg + (255,))
    d = ImageDraw.Draw(board)
    if rng.random() < 0.6:
        d.rectangle([0, 0, w - 1, h - 1], outline=fg + (255,), width=max(1, h // 20))
    t = _text_layer(rng, _plate_like_text(rng), h * rng.uniform(0.45, 0.75), fg)
    t.thumbnail((int(w * 0.9), max(1, int(h * 0.9))))
    board.alpha_composite(t, ((w - t.width) // 2, max(0, (h - t.height) // 2)))
    return board
