"""Rows in the user's units: raw numbers and level codes, and a model fed through them that predicts
exactly what its pipeline predicts; the explanation and interpretation views drawn along them."""

import numpy as np
import pytest
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LogisticRegression, Ridge

from ombrix.models.units import FeatureUnits, ShownUnits

from support.platform_models import classification_frame, fast_engine, prepared, regression_frame, trained_engine

PIPELINES = {  # make_pipeline settings
    "minmax": {}, "unit_norm": {"normalize_strategy": "unit_norm"}, "unscaled": {"normalize": False},
    "codes unscaled": {"normalize_encode": False}, "one_hot": {"encode_strategy": "one_hot"},
}


# The table's columns as given: the numeric ones first, or the text column before them (each
# model column then stands for a raw column at another position).
ORDERS = {"numeric first": ["age", "income", "city"], "text first": ["city", "age", "income"]}


@pytest.fixture(scope="module")
def engines():
    engines = {}
    for order, columns in ORDERS.items():
        for task, frame, estimator in (("Regression", regression_frame(400), Ridge),
                                       ("Classification", classification_frame(400), LogisticRegression)):
            engine = fast_engine(prepared(frame[columns + [frame.columns[-1]]]), families=())
            for name, settings in PIPELINES.items():
                engine.register_model(engine.make_pipeline(estimator(), **settings), name=name)
            engines[order, task] = engine
    return engines


@pytest.mark.parametrize("order", list(ORDERS))
@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("name", list(PIPELINES))
def test_the_users_units_read_back_to_the_rows_the_model_sees(engines, order, task, name):
    engine = engines[order, task]
    pipe = engine.registered_pipeline[name]
    raw = engine.data.x
    at = {feature: ORDERS[order].index(feature) for feature in ORDERS[order]}  # raw positions
    units = FeatureUnits(engine.data, pipe)
    shown = units.user(raw)
    processed = pipe.transform(raw)
    assert list(pipe.get_feature_names())[:2] == ["age", "income"]
    np.testing.assert_array_equal(shown[:, 0], raw[:, at["age"]].astype(float))  # ages as they are
    np.testing.assert_array_equal(shown[:, 1], raw[:, at["income"]].astype(float))
    if name == "one_hot":  # indicators have no raw counterpart: they stay as the model sees them
        assert units.kept == [2, 3] and units.levels(2) is None
        np.testing.assert_array_equal(shown[:, 2:], processed[:, 2:])
    else:
        assert units.levels(2) == ["Lyon", "Oslo", "Pune"]
        assert [units.levels(2)[int(c)] for c in shown[:, 2]] == list(raw[:, at["city"]])
    if name != "one_hot":
        np.testing.assert_array_equal(units.raw(shown), raw)
    np.testing.assert_array_equal(units.processed(shown), processed)
    np.testing.assert_array_equal(pipe.estimator.predict(units.processed(shown)), pipe.predict(raw))
    for j in range(2):
        np.testing.assert_allclose(units.backward(j, processed[:, j]), shown[:, j], rtol=1e-12)
        np.testing.assert_array_equal(units.forward(j, shown[:, j]), processed[:, j])


def test_a_code_between_levels_is_taken_to_the_nearest_and_a_bad_width_refused(engines):
    engine = engines["numeric first", "Regression"]
    units = FeatureUnits(engine.data, engine.registered_pipeline["minmax"])
    rows = np.array([[30.0, 20.0, -0.7], [30.0, 20.0, 0.6], [30.0, 20.0, 1.49], [30.0, 20.0, 7.0]])
    assert list(units.raw(rows)[:, 2]) == ["Lyon", "Oslo", "Oslo", "Pune"]
    assert list(units.to_user(2, [0.0, 0.26, 1.0])) == [0, 1, 2]
    with pytest.raises(ValueError, match="rows of 3 values"):
        units.raw(rows[:, :2])


# ---------------------------------------------------------------- the views drawn along them


@pytest.fixture(scope="module", params=list(ORDERS))
def trained(request):
    frame = regression_frame(300)
    return trained_engine(prepared(frame[ORDERS[request.param] + ["y"]]), families=("ebm", "gaminet"))


def test_partial_dependence_is_drawn_along_the_users_units(trained, recorder):
    from ombrix.dashboard.reasondeck import ExplainPanel

    pipe = trained.registered_pipeline["GAMI-Net"]
    names = pipe.get_feature_names()
    panel = ExplainPanel(experiment=trained, feature_lis=names, reg_model_name="GAMI-Net").dependence_panel()
    choice, area = panel.children
    (figure,) = recorder.figures(area)
    line = figure.axes[0].lines[0]
    x = pipe.transform(trained.data.x[pipe.te_idx])
    expected = partial_dependence(pipe.estimator, x, [0], grid_resolution=30)
    np.testing.assert_array_equal(line.get_ydata(), expected["average"][-1])  # the same numbers
    ages = trained.data.x[pipe.te_idx, list(trained.data.feature_names).index("age")].astype(float)
    low, high = line.get_xdata()[[0, -1]]
    assert ages.min() <= low < high <= ages.max() and high > 50  # drawn over ages, not scaled values
    choice.value = "city"
    (figure,) = recorder.figures(area)
    assert [t.get_text() for t in figure.axes[0].get_xticklabels()] == ["Lyon", "Oslo", "Pune"]
    assert recorder.all_errors() == []


@pytest.mark.parametrize("name", ["EBM", "GAMI-Net"])
def test_main_effects_in_the_panel_run_along_the_users_units(trained, recorder, name):
    from ombrix.dashboard import insightdeck

    recorder.watch(insightdeck)
    view = insightdeck.InsightDeck(experiment=trained, reg_model_name=name).main_effect_panel()
    choice, _, area = view.children
    choice.value = "age"
    (figure,) = recorder.figures(area)
    xs = figure.axes[0].lines[0].get_xdata()
    ages = trained.data.x[:, list(trained.data.feature_names).index("age")].astype(float)
    assert ages.min() <= xs[0] < xs[-1] <= ages.max() and xs[-1] > 50
    assert recorder.all_errors() == []


# ---------------------------------------------------------------- bounds found on the model's rows


def test_a_bound_shown_in_the_users_units_keeps_every_row_on_its_side(engines):
    engine = engines["text first", "Regression"]
    pipe = engine.registered_pipeline["minmax"]
    units = FeatureUnits(engine.data, pipe)
    seen = pipe.transform(engine.data.x)
    shown = ShownUnits(units, seen, units.user(engine.data.x))
    ages, model_ages = np.sort(shown.shown[:, 0]), np.sort(seen[:, 0])
    on_row = model_ages[7]
    between = (model_ages[7] + model_ages[8]) / 2
    under_top = np.nextafter(model_ages[-1], -np.inf)  # between the two largest: must not close on the largest
    bounds = [on_row, between, under_top, -0.5, 1.5, np.inf, np.nan]
    out = shown.bounds(0, bounds)
    assert out[0] == ages[7]  # the row on the bound, exactly
    assert ages[7] < out[1] < ages[8] and len(repr(out[1])) <= len(repr(ages[7]))  # between, in few digits
    assert ages[-2] < out[2] < ages[-1]
    assert out[3] < ages[0] and out[4] > ages[-1] and out[5] == np.inf and np.isnan(out[6])
    for bound, user in zip(bounds[:5], out[:5]):
        np.testing.assert_array_equal(shown.shown[:, 0] < user, seen[:, 0] < bound)
