"""The widget builders' markup and the style sheet."""

import math
import re

import pandas as pd
import pytest

from ombrix.dashboard import css, widgets
from ombrix.dashboard.css import css_class
from ombrix.dashboard.widgets import ConfigureButton, OmWidget

OPEN = (
    "\n        <table class='otable striped'>\n            <thead class='othead'>\n"
    "                <tr class='otr'>\n                    "
)
MIDDLE = "\n                </tr>\n            </thead>\n\n            <tbody class='otbody'>\n                "
CLOSE = "\n            </tbody>\n        </table>\n        "


def th(text):
    return f"<th class='oth'>{text}</th>"


def tr(classes, *cells):
    return f"<tr class='{classes}'>" + "".join(f"<td class='otd'>{c}</td>" for c in cells) + "</tr>"


def markup(headers, rows):
    return OPEN + headers + MIDDLE + rows + CLOSE


def test_fixed_pieces_are_271_characters():
    assert (len(OPEN), len(MIDDLE), len(CLOSE)) == (128, 96, 47)


ONE = pd.DataFrame({"a": [1.5]})
THREE = pd.DataFrame({"x": [1, 2, 3]})

TABLE_CASES = [
    # (id, builder call, expected value)
    ("empty rows", lambda: OmWidget.table(pd.DataFrame({"a": []})), "<p>None</p>"),
    ("no columns", lambda: OmWidget.table(pd.DataFrame(index=[0, 1])), "<p>None</p>"),
    ("empty, no index", lambda: OmWidget.table_without_row_number(pd.DataFrame()), "<p>None</p>"),
    ("one row", lambda: OmWidget.table(ONE), markup("<th class='oth'></th>" + th("a"), tr("otr", 0, 1.5))),
    (
        "highlight first row",
        lambda: OmWidget.table(THREE, hightlight_row=1),
        markup("<th class='oth'></th>" + th("x"), tr("otr hightlight", 0, 1) + tr("otr", 1, 2) + tr("otr", 2, 3)),
    ),
    ("highlight 0", lambda: OmWidget.table(THREE, 0), markup("<th class='oth'></th>" + th("x"),
                                                           tr("otr", 0, 1) + tr("otr", 1, 2) + tr("otr", 2, 3))),
    ("highlight beyond", lambda: OmWidget.table(THREE, 9), markup("<th class='oth'></th>" + th("x"),
                                                                tr("otr", 0, 1) + tr("otr", 1, 2) + tr("otr", 2, 3))),
    (
        "short exclude list greys by position",
        lambda: OmWidget.table(THREE.set_index(pd.Index([7, 8, 9])), exclude_list=[False, True]),
        markup("<th class='oth'></th>" + th("x"), tr("otr", 7, 1) + tr("otr grey", 8, 2) + tr("otr", 9, 3)),
    ),
    ("empty exclude list", lambda: OmWidget.table(ONE, exclude_list=[]), markup("<th class='oth'></th>" + th("a"),
                                                                              tr("otr", 0, 1.5))),
    (
        "highlight and grey in that order",
        lambda: OmWidget.table_without_row_number(ONE, "", 1, [True]),
        markup(th("a"), tr("otr hightlight grey", 1.5)),
    ),
    ("empty prefix", lambda: OmWidget.table_without_row_number(ONE, prefix=""), markup(th("a"), tr("otr", 1.5))),
    ("default prefix", lambda: OmWidget.table_without_row_number(ONE), markup(th("Nonea"), tr("otr", 1.5))),
    ("text prefix", lambda: OmWidget.table_without_row_number(ONE, "Col "), markup(th("Col a"), tr("otr", 1.5))),
    (
        "floats rounded, other values as they are",
        lambda: OmWidget.table_without_row_number(
            pd.DataFrame({"f": [0.1234567], "g": [2.0], "i": [3], "n": [math.nan], "s": ["text"]}), ""),
        markup(th("f") + th("g") + th("i") + th("n") + th("s"), tr("otr", "0.123457", "2.0", "3", "nan", "text")),
    ),
    (
        "labels and values escaped",
        lambda: OmWidget.table_without_row_number(pd.DataFrame({"a<b": ["<i>&'\""]}), ""),
        markup(th("a&lt;b"), tr("otr", "&lt;i&gt;&amp;&#x27;&quot;")),
    ),
]


@pytest.mark.parametrize("build, expected", [c[1:] for c in TABLE_CASES], ids=[c[0] for c in TABLE_CASES])
def test_table_markup(build, expected):
    html = build()
    assert type(html).__name__ == "HTML"
    assert html.value == expected


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: OmWidget.margin_top("10px"), "<div style='margin-top: 10px'></div>"),
        (lambda: OmWidget.margin_right(val="5px"), "<div style='margin-right: 5px'></div>"),
        (lambda: OmWidget.margin_top(None), "<div style='margin-top: None'></div>"),
        (lambda: OmWidget.margin_right(None), "<div style='margin-right: None'></div>"),
        (lambda: OmWidget.divider(), "<div class='divider'></div>"),
    ],
)
def test_spacers_and_divider(call, expected):
    assert call().value == expected


@pytest.mark.parametrize("length", ["0", "0.0", "30px", "1.5em", ".5rem", "-2px", "50%", "3vh", "10vw", "12pt"])
def test_spacers_take_css_lengths(length):
    assert OmWidget.margin_top(length).value == f"<div style='margin-top: {length}'></div>"
    assert OmWidget.margin_right(length).value == f"<div style='margin-right: {length}'></div>"


@pytest.mark.parametrize("length", [
    "'><img src=x onerror=alert(1)>", "10px'; color: red", "10", "10 px", " 10px", "px", "", "-", "5.px", "1e3px",
    "10PX", "calc(1px + 2px)", "10px;", "None",
])
@pytest.mark.parametrize("builder", [OmWidget.margin_top, OmWidget.margin_right])
def test_spacers_refuse_anything_but_a_css_length(builder, length):
    with pytest.raises(ValueError, match=r'argument "val" must be a CSS length such as "10px", "1\.5em", "50%" or '
                                         r'"0", not ' + re.escape(repr(length))):
        builder(length)


class Text(str):
    pass


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: OmWidget.margin_top(10), "val"),
        (lambda: OmWidget.margin_right(b"5px"), "val"),
        (lambda: OmWidget.margin_right(Text("5px")), "val"),
        (lambda: OmWidget.table_without_row_number(ONE, prefix=5), "prefix"),
    ],
)
def test_non_text_lengths_and_prefixes_are_refused(call, argument):
    with pytest.raises(TypeError, match=argument):
        call()


def test_cells_are_rounded_by_the_round_the_module_sees(monkeypatch):
    monkeypatch.setattr(widgets, "round", lambda value, digits: f"{value:.1f}", raising=False)
    assert "<td class='otd'>0.1</td>" in OmWidget.table_without_row_number(pd.DataFrame({"a": [0.123456789]})).value


def test_errors_of_pandas_pass_through():
    with pytest.raises(AttributeError):
        OmWidget.table([1, 2])
    with pytest.raises(TypeError):
        OmWidget.table(THREE, exclude_list=object())


def test_module_contents():
    assert ConfigureButton() is None
    assert widgets.pd is pd and widgets.Decimal.__name__ == "Decimal"
    assert [n for n in vars(OmWidget) if not n.startswith("__")] == [
        "margin_top", "margin_right", "divider", "table_without_row_number", "table"]
    assert css.HTML.__module__.startswith("IPython")


# ---------------------------------------------------------------- style sheet

BLOCKS = [
    ".left-label", ".card-panel", ".card", ".card .card-title", "@media only screen and (min-width: 800px)",
    "@media only screen and (min-width: 1400px)", ".blue-grey.darken-1", ".small-card", ".inner-card",
    ".card-with-tab", ".card-with-tab button", ".list", ".list-item", ".divider", ".hr", ".notification", ".success",
    ".error", ".info", ".warn", ".margin-top-20", ".hide", ".obtn", ".output_subarea", ".otable, .oth, .otd",
    ".oth, .otd", ".otable", ".otable.striped .otr", ".otable.striped > .otbody > .otr:nth-child(odd)",
    ".otable.striped > .otbody > .otr > .otd", ".otable.highlight > .otbody > .otr",
    ".otable.highlight > .otbody > .otr:hover",
    ".otable.centered .othead .otr .oth, .otable.centered .otbody .otr .otd", ".otr", ".otr.hightlight",
    ".otd, .oth", ".otr.grey", ".otr.strikeout .otd:before", ".widget-toggle-button", ".mod-active",
    ".narrow-tab button", ".overflow-fix .jupyter-widgets", ".inner-padding", ".fix-img img",
    ".flex-reverse-for-update-button", ".data-summary-tab", ".input-width-with-parent .widget-dropdown",
    ".input-width-with-parent .widget-text", ".no-margin", ".widget-hprogress label", ".widget-dropdown label",
    ".form .widget-dropdown", ".form .widget-text", ".form p", ".widget-dropdown", ".progress-train label", "select",
    ".no-overflow", ".split-btn button", ".register-btn", ".register-btn-colab",
    ".fix-config-from-overflow .jp-OutputArea-child",
]

SHADOW = "box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%)"
TRANSITION = ["-webkit-transition: -webkit-box-shadow .25s", "transition: -webkit-box-shadow .25s",
              "transition: box-shadow .25s", "transition: box-shadow .25s, -webkit-box-shadow .25s"]
CARD = ["position: relative", "margin: 0.5rem 0.1rem 1rem 0.2rem", "background-color: #fff", *TRANSITION,
        "border-radius: 2px", SHADOW, "padding: 24px", "color: white"]
RULES = {
    ".card": CARD,
    ".card-with-tab": CARD,
    ".inner-card": ["position: relative", "background-color: #fff", *TRANSITION, "border-radius: 2px", SHADOW,
                    "padding: 20px", "color: white", "margin: 0px 1px 1px 1px"],
    ".divider": ["margin: 10px 0px", "border-width: 0", "border-style: solid", "border-color: rgba(0, 0, 0, 0.08)",
                 "border-bottom-width: thin"],
    ".info": ["background-color: #E5F6FD", "color: #528298"],
    ".otr.hightlight": ["background-color: yellow !important"],
    ".otr.grey": ["background-color: grey !important"],
    ".oth, .otd": ["max-width: 150px", "white-space: nowrap", "overflow: hidden", "-o-text-overflow: ellipsis",
                   "-ms-text-overflow: ellipsis", "text-overflow: ellipsis"],
    ".otable.striped > .otbody > .otr:nth-child(odd)": ["background-color: rgba(242, 242, 242, 0.5)"],
    ".register-btn": ["width: 50%"],
    ".register-btn-colab": ["width: 40%"],
    "select": ["height: 97% !important"],
}


def parse_sheet(text):
    body = text.split("<style>", 1)[1].rsplit("</style>", 1)[0]
    blocks = re.findall(r"^ {8}(\S[^{\n]*?) \{\n(.*?)^ {8}\}$", body, flags=re.S | re.M)
    return [(sel, [d.strip().rstrip(";") for d in decls.splitlines() if d.strip()]) for sel, decls in blocks]


@pytest.fixture(scope="module")
def sheet():
    return css_class().value


def test_sheet_text_frame(sheet):
    assert len(sheet) == 11875 and sheet.isascii()
    assert sheet.startswith("\n        <style>\n\n        ")
    assert sheet.endswith("}\n\n        </style>\n        ")


def test_sheet_blocks_in_order(sheet):
    blocks = parse_sheet(sheet)
    assert [sel for sel, _ in blocks] == BLOCKS
    for sel, decls in blocks:
        if sel.startswith("@media"):
            assert decls[-1] == ".card {width: 99% !important;}"


def test_sheet_specified_rules(sheet):
    rules = dict(parse_sheet(sheet))
    for sel, decls in RULES.items():
        assert rules[sel] == decls, sel
    assert "/* For notebook: */" in rules[BLOCKS[4]] and "/* For colab: */" in rules[BLOCKS[5]]
    # Single declarations without a closing semicolon.
    assert "            width: 50%\n" in sheet and "            width: 40%\n" in sheet


def test_css_class_takes_no_arguments():
    assert css_class() is not css_class()
    with pytest.raises(TypeError):
        css_class(1)
