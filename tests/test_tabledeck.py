"""The data panel: the summary with type change and exclusion, and the preparation form."""

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from ombrix.dashboard import tabledeck
from ombrix.dashboard.tabledeck import TableDeck
from ombrix.data.base import DataSet

from support.platform_models import user_table


class Meta(dict):
    """Metadata that records its lookups and types an unknown name as categorical."""

    def __init__(self, types):
        super().__init__({n: {"type": t} for n, t in types.items()})
        self.looked_up = []

    def __getitem__(self, name):
        self.looked_up.append(name)
        return super().get(name, {"type": "categorical"})


class FakeDataSet:
    """A data set that keeps its columns' types and records the preparation calls."""

    def __init__(self, **types):
        self.columns = list(types)
        self.meta_info = Meta(types)
        self.calls = []

    def summary(self):
        def table(kind):
            names = [n for n in self.columns if dict.__getitem__(self.meta_info, n)["type"] == kind]
            return pd.DataFrame({"Attribute": names, "count": [10] * len(names)})

        return {"Numerical": table("numerical"), "Categorical": table("categorical"), "Shape": (10, len(self.columns))}

    def set_meta_info(self, *args, **kwargs):
        self.calls.append(("set_meta_info", args, kwargs))
        name, kind = args
        if name in self.columns:
            dict.__getitem__(self.meta_info, name)["type"] = kind

    def data_prepare(self, **kwargs):
        self.calls.append(("data_prepare", kwargs))

    def preprocessing(self, **kwargs):
        self.calls.append(("preprocessing", kwargs))

    def prepare_splits(self, **kwargs):
        self.calls.append(("prepare_splits", kwargs))


@pytest.fixture
def rec(recorder):
    return recorder.watch(tabledeck)


def form_parts(form):
    forms, _divider, config_out, cap_out = form.children
    cols = forms.children
    return {
        "target": cols[1].children[0], "cv": cols[1].children[1], "type": cols[4].children[0],
        "holdout": cols[4].children[1], "seed": cols[7].children[0], "update": cols[9].children[0],
        "config_out": config_out, "cap_out": cap_out,
    }


def config_values(rec, area):
    (frame,) = rec.displayed(area, pd.DataFrame)
    return list(frame[1])


PREPARE_CASES = [
    # (types, excluded, target options, target, task type)
    (dict(a="numerical", b="numerical", c="numerical"), [], ["Select", "a", "b", "c"], "c", "Regression"),
    (dict(a="numerical", b="categorical", c="numerical"), ["c"], ["Select", "a", "b"], "b", "Classification"),
    (dict(a="numerical", c="categorical"), [], ["Select", "a", "c"], "c", "Classification"),
    (dict(a="numerical", c="Numerical"), [], ["Select", "a", "c"], "c", "Classification"),
    (dict(a="numerical"), ["a"], ["Select"], "Select", "Classification"),
    ({}, [], ["Select"], "Select", "Classification"),
]


@pytest.mark.parametrize("types, excluded, options, target, task", PREPARE_CASES)
def test_default_preparation_is_applied_at_build(rec, types, excluded, options, target, task):
    data = FakeDataSet(**types)
    deck = TableDeck(DataSet=data)
    deck.exclude_lis = list(excluded)
    parts = form_parts(deck.data_prepare_panel())
    assert list(parts["target"].options) == options and parts["target"].value == target
    assert parts["type"].value == task and list(parts["type"].options) == ["Task Type", "Classification", "Regression"]
    assert data.meta_info.looked_up == [target]
    assert data.calls == [
        ("data_prepare", dict(inactive_feature=excluded, target_feature=target, task_type=task)),
        ("preprocessing", dict(normalize_strategy="minmax")),
        ("prepare_splits", dict(test_ratio=0.2, cv_fold=5, random_state=0)),
    ]
    assert data.calls[0][1]["inactive_feature"] is deck.exclude_lis is deck.inact_lis
    assert (deck.target_f, deck.task_type, deck.cv_fold, deck.test_ratio, deck.random_state) == (target, task, 5, 0.2, 0)
    assert rec.text(parts["cap_out"]) == '<p class="notification info">Default Data Preparation Done</p>'
    assert config_values(rec, parts["config_out"]) == [excluded, target, task, 5, 0.2, 0]
    assert list(deck.config_info[0]) == ["Inactive columns name", "Target colunm name", "Task type", "CV folds",
                                         "Test ratio", "Random state"]
    assert pd.get_option("display.max_colwidth") == 200


def test_update_applies_the_form_as_it_stands(rec):
    data = FakeDataSet(a="numerical", b="numerical", c="numerical")
    deck = TableDeck(data)
    deck.exclude_lis = []
    parts = form_parts(deck.data_prepare_panel())
    assert (parts["cv"].min, parts["cv"].max, parts["cv"].step) == (0, 10, 1)
    assert (parts["holdout"].min, parts["holdout"].max, parts["holdout"].step) == (0, 1, 0.01)
    deck.exclude_lis.append("a")  # an exclusion made after the form was built
    parts["target"].value = "Select"
    parts["type"].value = "Task Type"
    parts["cv"].value, parts["holdout"].value, parts["seed"].value = 3, 0.25, 7
    data.calls.clear()
    for _ in range(2):
        parts["update"].click()
    assert data.calls[:3] == [
        ("data_prepare", dict(inactive_feature=["a"], target_feature="Select", task_type="Task Type")),
        ("preprocessing", dict(normalize_strategy="minmax")),
        ("prepare_splits", dict(test_ratio=0.25, cv_fold=3, random_state=7)),
    ]
    assert list(parts["target"].options) == ["Select", "a", "b", "c"]
    assert rec.shown(parts["cap_out"]) == [("display", rec.displayed(parts["cap_out"])[0])]
    assert rec.text(parts["cap_out"]) == '<p class="notification info">Update Data Preparation Done</p>'
    assert config_values(rec, parts["config_out"]) == [["a"], "Select", "Task Type", 3, 0.25, 7]
    assert "UPDATE" == parts["update"].description and "obtn" in parts["update"]._dom_classes


def real_form(rec, table):
    data = DataSet(data=table)
    deck = TableDeck(DataSet=data)
    deck.exclude_lis = []
    return data, deck, form_parts(deck.data_prepare_panel())


def test_rows_without_a_target_are_left_out_and_the_notice_says_how_many(rec):
    data, deck, parts = real_form(rec, user_table())
    assert rec.text(parts["cap_out"]) == ('<p class="notification info">Default Data Preparation Done; 6 rows whose '
                                          'target "y" is missing were left out</p>')
    assert len(data.tr_idx) + len(data.te_idx) == 94 and data.task_type == "Regression"
    parts["target"].value, parts["type"].value = "flag", "Classification"
    parts["update"].click()
    assert rec.text(parts["cap_out"]) == ('<p class="notification info">Update Data Preparation Done; 4 rows whose '
                                          'target "flag" is missing were left out</p>')
    assert (data.target_name, data.class_names, len(data.y)) == ("flag", ["no", "yes"], 96)
    assert config_values(rec, parts["config_out"]) == [[], "flag", "Classification", 5, 0.2, 0]
    parts["target"].value, parts["type"].value = "a", "Regression"
    parts["update"].click()
    assert rec.text(parts["cap_out"]) == '<p class="notification info">Update Data Preparation Done</p>'


@pytest.mark.parametrize("form, cause", [
    (dict(target="kind", type="Classification"),
     "ValueError: The target &#x27;kind&#x27; holds 3 classes (&#x27;p&#x27;, &#x27;q&#x27;, &#x27;r&#x27;); "
     "a classification separates two"),
    (dict(target="b", type="Classification"), "ValueError: The target &#x27;b&#x27; holds 100 classes ("),
    (dict(target="kind", type="Regression"), "ValueError: The target &#x27;kind&#x27; is not numeric"),
    # data_prepare and preprocessing pass; the split fails once the data set has taken the new target
    (dict(target="flag", type="Classification", holdout=0.95, cv=10),
     "ValueError: cv_fold 10 exceeds the 4 training rows."),
    (dict(target="Select"), "ValueError: Unknown target feature &#x27;Select&#x27;"),
], ids=["three classes", "a hundred classes", "text for a regression", "failing split", "placeholder"])
def test_an_update_that_fails_says_why_and_leaves_the_preparation_in_force(rec, form, cause):
    data, deck, parts = real_form(rec, user_table())
    before = dict(vars(data))
    settings = (deck.inact_lis, deck.target_f, deck.task_type, deck.cv_fold, deck.test_ratio, deck.random_state)
    for name, value in form.items():
        parts[name].value = value
    parts["update"].click()
    text = rec.text(parts["cap_out"])
    assert text.startswith('<p class="notification error">Update Data Preparation Failed: ' + cause), text
    assert text.endswith(" The preparation above stays in force.</p>") and "Done" not in text
    assert vars(data).keys() == before.keys() and all(vars(data)[k] is v for k, v in before.items())
    assert (deck.inact_lis, deck.target_f, deck.task_type, deck.cv_fold, deck.test_ratio,
            deck.random_state) == settings
    assert config_values(rec, parts["config_out"]) == [[], "y", "Regression", 5, 0.2, 0]
    parts["target"].value, parts["type"].value, parts["holdout"].value, parts["cv"].value = "y", "Regression", 0.2, 3
    parts["update"].click()
    assert rec.text(parts["cap_out"]).startswith('<p class="notification info">Update Data Preparation Done')
    assert data.cv_fold == 3


@pytest.mark.parametrize("last, message", [
    ("kind", r"^The target 'kind' holds 3 classes \('p', 'q', 'r'\)"),
    ("b", r"^The target 'b' holds 100 classes"),
])
def test_a_default_preparation_that_fails_raises_and_prepares_nothing(rec, last, message):
    table = user_table(last=last)
    data = DataSet(data=table)
    deck = TableDeck(DataSet=data)
    deck.exclude_lis = []
    if last == "b":
        data.set_meta_info("b", "categorical")
    with pytest.raises(ValueError, match=message):
        deck.data_prepare_panel()
    assert not hasattr(data, "target_name") and not hasattr(deck, "config_info")


@pytest.mark.parametrize("deck", [TableDeck(FakeDataSet(a="numerical")), TableDeck()], ids=["no exclusions", "no data"])
def test_form_needs_exclusions_and_a_data_set(rec, deck):
    with pytest.raises(AttributeError):
        deck.data_prepare_panel()


def summary_parts(panel):
    shape, tab, _m1, change_box, _m2, exclude_box, cap_out = panel.children
    numer, cate = tab.children
    change_butt, space, revert1 = change_box.children[3].children
    exclude_butt, space2, revert2 = exclude_box.children[2].children
    return dict(shape=shape, tab=tab, numer=numer, cate=cate, feature=change_box.children[1],
                type=change_box.children[2], change=change_butt, revert1=revert1, exclude=exclude_box.children[1],
                exclude_butt=exclude_butt, revert2=revert2, cap_out=cap_out, spaces=(space, space2))


def grey_rows(rec, area):
    (table,) = rec.displayed(area, widgets.HTML)
    rows = table.value.split("<tr class='")[2:]
    return [r.split("<td class='otd'>")[2].split("<")[0] for r in rows if r.startswith("otr grey")]


@pytest.fixture
def summary(rec):
    data = FakeDataSet(x="numerical", y="numerical", g="categorical")
    deck = TableDeck(DataSet=data)
    panel = deck.data_summary_panel()
    return deck, data, summary_parts(panel)


def test_summary_panel_layout(rec, summary):
    deck, data, p = summary
    link = [e[1] for e in rec.top if e[0] == "display"]
    assert len(link) == 1 and "font-awesome/4.7.0/css/font-awesome.min.css" in link[0].value
    assert p["shape"].value == "Data Shape:(10, 3)"
    assert [p["tab"].get_title(i) for i in (0, 1)] == ["Numerical Attributes", "Categorical Attributes"]
    assert "data-summary-tab" in p["tab"]._dom_classes
    assert list(p["feature"].options) == list(p["exclude"].options) == ["Select", "x", "y", "g"]
    assert list(p["type"].options) == ["Type", "categorical", "numerical"] and p["type"].value == "Type"
    assert p["revert1"].icon == p["revert2"].icon == "history" and p["revert1"].description == ""
    assert p["spaces"][0] is p["spaces"][1]
    assert deck.exclude_lis == [] and list(deck.numerical_df["Attribute"]) == ["x", "y"]
    assert grey_rows(rec, p["numer"]) == [] and rec.shown(p["cap_out"]) == []


def test_exclusion_greys_rows_by_name_and_stays_through_changes(rec, summary):
    deck, data, p = summary
    p["exclude"].value = "y"
    p["exclude_butt"].click()
    assert grey_rows(rec, p["numer"]) == ["y"] and grey_rows(rec, p["cate"]) == []
    assert rec.text(p["cap_out"]) == '<p class="notification info">Excluded attribute "y"</p>'
    p["exclude_butt"].click()
    assert deck.exclude_lis == ["y", "y"] and grey_rows(rec, p["numer"]) == ["y"]
    p["feature"].value, p["type"].value = "y", "categorical"
    p["change"].click()
    assert data.calls == [("set_meta_info", ("y", "categorical"), {})]
    assert grey_rows(rec, p["numer"]) == [] and grey_rows(rec, p["cate"]) == ["y"]
    p["revert2"].click()
    assert grey_rows(rec, p["cate"]) == ["y"] and "Excluded attribute" in rec.text(p["cap_out"])
    deck.data_summary_panel()
    assert deck.exclude_lis == []


def test_placeholders_go_through_unchanged(rec, summary):
    deck, data, p = summary
    p["exclude_butt"].click()
    p["change"].click()
    assert deck.exclude_lis == ["Select"]
    assert data.calls == [("set_meta_info", ("Select", "Type"), {})]
    assert rec.text(p["cap_out"]) == '<p class="notification info">Excluded attribute "Select"</p>'
    assert grey_rows(rec, p["numer"]) == []


def test_attribute_names_are_shown_as_text(rec):
    deck = TableDeck(FakeDataSet(**{"<b>x</b>": "numerical"}))
    p = summary_parts(deck.data_summary_panel())
    p["exclude"].value = "<b>x</b>"
    p["exclude_butt"].click()
    assert rec.text(p["cap_out"]) == '<p class="notification info">Excluded attribute "&lt;b&gt;x&lt;/b&gt;"</p>'


def test_empty_table_and_missing_data_set(rec):
    p = summary_parts(TableDeck(FakeDataSet(x="numerical")).data_summary_panel())
    assert rec.text(p["cate"]) == "<p>None</p>"
    with pytest.raises(AttributeError):
        TableDeck().data_summary_panel()
    assert sum(e[0] == "display" for e in rec.top) == 2  # the icon link went out before the failure
