"""The notebook utilities outside a notebook."""

from ombrix.dashboard import util


def test_outside_a_notebook():
    assert not util.is_notebook()
    assert not util.is_colab()
    assert util.expand_colab_cell_height() is None


def test_dispaly_css_takes_the_event_argument(monkeypatch):
    shown = []
    monkeypatch.setattr(util, "display", shown.append)
    util.dispaly_css(object())
    (html,) = shown
    assert "<style>" in html.data and ".otr.hightlight" in html.data
