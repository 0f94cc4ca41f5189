"""Characters and multi-character tokens that plates of each region carry.

The reader's vocabulary is built from these lists in a fixed order, so entries are only ever
appended: reordering them would change the class indices of a trained model.
"""

DIGITS = "0123456789"
LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# Letters of German, Croatian, Serbian, Slovenian and Bosnian plates beyond A-Z.
LATIN_EXTRA = "ÄÖÜČĆŠŽĐ"

# Hangul syllables of Korean plates (private, commercial and rental series).
HANGUL_SYLLABLES = (
    "가나다라마거너더러머버서어저고노도로모보소오조구누두루무부수우주"
    "아바사자배하허호"
)
# Region names printed on older and commercial Korean plates; read as one token each.
KOREAN_REGIONS = [
    "서울", "부산", "대구", "인천", "광주", "대전", "울산", "세종", "경기", "강원",
    "충북", "충남", "전북", "전남", "경북", "경남", "제주",
]

# Province abbreviations of mainland Chinese plates.
CHINA_PROVINCES = "京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼"
# Special characters at the end of Chinese plates (driving school, police, cross-border, ...).
CHINA_SPECIALS = "学警港澳挂领使试超"
# Chinese plates use Latin letters without I and O.
CHINA_LATIN = "".join(c for c in LATIN if c not in "IO")

# Hiragana of Japanese plates (お し へ ん are never used).
JAPAN_KANA = "あいうえかきくけこさすせそたちつてとなにぬねのはひふほまみむめもやゆよらりるろれわを"
# Place names of Japanese plates; read as one token each.
JAPAN_PLACES = [
    "品川", "練馬", "足立", "多摩", "八王子", "世田谷", "杉並", "横浜", "川崎", "湘南",
    "相模", "大宮", "所沢", "熊谷", "川越", "千葉", "習志野", "袖ケ浦", "野田", "柏",
    "成田", "土浦", "水戸", "つくば", "宇都宮", "とちぎ", "群馬", "高崎", "札幌", "函館",
    "旭川", "仙台", "宮城", "福島", "いわき", "新潟", "長岡", "長野", "松本", "静岡",
    "浜松", "沼津", "富士山", "名古屋", "豊橋", "三河", "岡崎", "豊田", "尾張小牧", "一宮",
    "岐阜", "三重", "鈴鹿", "滋賀", "京都", "大阪", "なにわ", "和泉", "堺", "神戸",
    "姫路", "奈良", "和歌山", "岡山", "倉敷", "広島", "福山", "山口", "香川", "愛媛",
    "徳島", "高知", "福岡", "北九州", "久留米", "佐賀", "長崎", "熊本", "大分", "宮崎",
    "鹿児島", "沖縄", "金沢", "富山", "福井", "石川", "山梨", "秋田", "青森", "盛岡",
]

# Groups of characters that stand for themselves in the reader's vocabulary.
SINGLE_CHARACTER_GROUPS = [DIGITS, LATIN, LATIN_EXTRA, HANGUL_SYLLABLES, CHINA_PROVINCES,
                           CHINA_SPECIALS, JAPAN_KANA]
MULTI_CHARACTER_TOKENS = KOREAN_REGIONS + JAPAN_PLACES

# Characters drawn on plates that separate groups but are not part of the plate text.
SEPARATORS = " -·・.◆"
