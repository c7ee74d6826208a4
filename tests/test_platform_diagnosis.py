"""The engine's diagnosis operations on real fitted models."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LogisticRegression, Ridge

from ombrix.diagnoser.frailscan import WeakSpot
from ombrix.diagnoser.gapprobe import OverFit, UnderFit
from ombrix.diagnoser.jitterbench import Robustness
from ombrix.models import diagnosis
from ombrix.models.diagnosis import population_stability_index
from platform_models import classification_frame, fast_engine, prepared, regression_frame

plt.switch_backend("Agg")  # resolved before the recorder stands in for plt.show


@pytest.fixture(scope="module")
def reg_engine():
    engine = fast_engine(prepared(regression_frame(2000)), families=())
    engine.register_model(Ridge(), name="ridge")
    engine.register_model(RandomForestRegressor(n_estimators=20, max_depth=6, random_state=0), name="forest")
    return engine


@pytest.fixture(scope="module")
def clf_engine():
    engine = fast_engine(prepared(classification_frame(2000)), families=())
    engine.register_model(LogisticRegression(), name="logit")
    engine.register_model(LogisticRegression(C=0.01), name="weak")
    return engine


def truth_and_rows(engine, name):
    pipe = engine.registered_pipeline[name]
    return pipe, engine.data.x[pipe.te_idx], np.asarray(engine.data.y)[pipe.te_idx]


# Accuracy and residuals


def test_accuracy_rows_are_the_data_sets_metrics_on_train_and_test(reg_engine, recorder):
    acc = reg_engine.get_accuracy("ridge")
    assert acc.metrics_list == list(reg_engine.data.scoring) == ["MSE", "MAE", "R2"]
    assert [row[0] for row in acc.get_scoring()] == ["Train", "Test"] and acc.get_metric() == acc.metrics_list
    pipe, x, y = truth_and_rows(reg_engine, "ridge")
    assert acc.scoring[1][1] == pytest.approx(np.mean((y - pipe.predict(x)) ** 2))
    acc.show()
    assert len(recorder.top) == 1 and recorder.top[0][0] == "figure"


def test_accuracy_of_a_list_charts_each_models_test_metric(reg_engine, recorder):
    compared = reg_engine.get_accuracy(["ridge", "forest"])
    compared.plot_metric1()
    compared.plot_metric2()
    first, second = (e[1].axes[0] for e in recorder.top)
    expected = [reg_engine.get_accuracy(n).scoring[1] for n in ("ridge", "forest")]
    assert [p.get_height() for p in first.patches] == pytest.approx([row[1] for row in expected])
    assert [p.get_height() for p in second.patches] == pytest.approx([row[2] for row in expected])
    assert (first.get_title(), second.get_title()) == ("Test MSE", "Test MAE")


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "ridge"), ("clf_engine", "logit")])
def test_residual_is_truth_minus_prediction(request, engine_name, model):
    engine = request.getfixturevalue(engine_name)
    res = engine.get_residual("age", model)
    pipe, x, y = truth_and_rows(engine, model)
    if engine_name == "clf_engine":
        assert set(np.unique(res["y"])) == {0, 1}
        expected = res["y"] - pipe.predict_proba(x)[:, 1]
    else:
        expected = y - pipe.predict(x)
    np.testing.assert_allclose(res["residual"], expected)
    np.testing.assert_allclose(res["x"], pipe.transform(x)[:, 0])
    with pytest.raises(ValueError, match="Unknown feature 'height'"):
        engine.get_residual("height", model)


# The system's diagnosers


@pytest.mark.parametrize("operation, cls, line", [
    ("frailscan", WeakSpot, "Weak Regions cut-off at test MSE"),
    ("overfitting_detection", OverFit, "Overfit Regions cut-off"),
    ("underfitting_detection", UnderFit, "Underfit Regions cut-off"),
])
def test_region_operations_show_the_systems_diagnosers(reg_engine, recorder, capsys, operation, cls, line):
    found = getattr(reg_engine, operation)("forest", fidx1="age", fidx2="income", method="histogram",
                                           threshold_ratio=1.1, min_support=5)
    assert isinstance(found, cls) and found.min_support == 5 and found.threshold_ratio == 1.1
    assert found.feature_names == ["age", "income", "city"]
    assert line in capsys.readouterr().out


# Reliability


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "forest"), ("clf_engine", "logit")])
@pytest.mark.parametrize("alpha", [0.1, 0.3])
def test_split_conformal_covers_held_out_rows_at_the_nominal_level(request, engine_name, model, alpha):
    relia = request.getfixturevalue(engine_name).get_reliability(model, alpha=alpha, depth=3)
    assert abs(relia.coverage - (1 - alpha)) < 0.06
    assert len(relia.widths) == 200


def test_regressor_bands_follow_the_difficulty_model(reg_engine, recorder):
    relia = reg_engine.get_reliability("forest", alpha=0.1, depth=3)
    assert np.std(relia.widths) > 0 and np.all(relia.widths > 0)
    assert relia.average_width < reg_engine.get_reliability("forest", alpha=0.02, depth=3).average_width
    relia.show()
    relia.reliability.plot_feature("age", 5)
    ax, twin = recorder.top[-1][1].axes
    assert ax.get_title() == "Reliability along age" and len(ax.patches) == 5


@pytest.mark.parametrize("widths", [np.full(50, 2.0), np.full(50, 2.0) + np.arange(50) * 1e-15, np.array([])])
def test_reliability_shows_bands_of_one_width(recorder, widths):
    recorder.watch(diagnosis)
    diagnosis.ReliabilityResult("m", 0.1, False, 0.9, widths).show()
    assert [e[0] for e in recorder.top] == ["display", "figure"]


def test_reliability_of_a_list(reg_engine, clf_engine):
    names, coverages, widths = reg_engine.get_reliability(["ridge", "forest"], alpha=0.1)
    assert names == ["ridge", "forest"] and len(coverages) == 2 and len(widths[1]) == 200
    _, _, class_widths = clf_engine.get_reliability(["logit"], alpha=0.1)
    assert isinstance(class_widths[0], float) and 0 < class_widths[0] <= 2
    with pytest.raises(ValueError, match="alpha must lie strictly between 0 and 1"):
        reg_engine.get_reliability("ridge", alpha=1.5, depth=3)


# Robustness and resilience


def test_robustness_is_the_systems_and_takes_the_panels_levels(reg_engine):
    robust = reg_engine.get_robust("ridge", [], 0.123456)
    assert isinstance(robust, Robustness) and list(robust.change_col) == ["age", "income", "city"]
    assert sorted(robust.std_resi_dict) == [0.0, 0.12, 0.25, 0.37, 0.49]
    robust.plot_resilience(std_=np.float64(0.24691))
    robust.plot_resilience(std_=0.37)
    assert len(plt.get_fignums()) == 2  # drawn through pylab, whose show the recorder leaves alone
    both = reg_engine.get_robust(["ridge", "forest"], ["age"], 0)
    assert list(both.res_dict) == ["ridge", "forest"] and list(both.change_col) == ["age"]
    with pytest.raises(ValueError, match="Unknown feature 'height'"):
        reg_engine.get_robust("ridge", ["height"], 0.01)


def test_population_stability_index():
    values = np.random.default_rng(0).normal(size=500)
    assert population_stability_index(values, values) == 0.0
    assert population_stability_index(values, values[values > 1]) > 1
    assert population_stability_index(np.ones(10), np.ones(3)) == 0.0


@pytest.mark.parametrize("labels, score", [
    ([0, 1, 0, 1, 1], [0.1, 0.4, 0.35, 0.8, 0.4]), ([1, 0, 1, 0], [0.5, 0.5, 0.5, 0.5]), ([0, 0, 1], [0.9, 0.8, 0.1]),
])
def test_binary_auc_matches_the_library(labels, score):
    from sklearn.metrics import roc_auc_score
    assert diagnosis._binary_auc(np.array(labels), np.array(score)) == pytest.approx(roc_auc_score(labels, score))
    assert np.isnan(diagnosis._binary_auc(np.ones(3, dtype=int), np.array(score[:3])))


def test_worst_samples_scores_and_their_psi(reg_engine):
    resil = reg_engine.get_resilience("ridge", None)
    scores = resil.scores["ridge"]
    pipe, x, y = truth_and_rows(reg_engine, "ridge")
    assert scores[1.0] == pytest.approx(np.mean((y - pipe.predict(x)) ** 2))
    assert list(scores) == sorted(scores, reverse=True)
    assert resil.samples["ridge"].psi(1.0).eq(0).all()
    held = reg_engine.get_resilience("ridge", "city").samples["ridge"]
    assert held.psi(0.2)["city"] == pytest.approx(0, abs=1e-3)


@pytest.mark.parametrize("names, feature, plot_type", [
    ("ridge", "age", "test"), ("ridge", "age", "worst"), ("ridge", "age", "psi"), (["ridge", "forest"], "None", "psi"),
    (["ridge", "forest"], "income", "worst"),
])
def test_resilience_views_draw_one_figure(reg_engine, recorder, names, feature, plot_type):
    resil = reg_engine.get_resilience(names, None)
    resil.show_single_separated(alpha=np.float64(0.3), x_feature_name=feature, plot_density=True, plot_type=plot_type)
    resil.show()
    assert [e[0] for e in recorder.top] == ["figure", "figure"]


@pytest.mark.parametrize("feature, plot_type, message", [
    ("age", "box", "Unknown plot_type 'box'"), ("None", "test", "Choose a feature"),
    ("height", "worst", "Unknown feature 'height'"),
])
def test_resilience_view_errors(reg_engine, feature, plot_type, message):
    with pytest.raises(ValueError, match=message):
        reg_engine.get_resilience("ridge", None).show_single_separated(x_feature_name=feature, plot_type=plot_type)


def test_classifier_resilience_scores_auc_of_the_worst(clf_engine):
    scores = clf_engine.get_resilience("logit", None).scores["logit"]
    pipe, x, y = truth_and_rows(clf_engine, "logit")
    from sklearn.metrics import roc_auc_score
    assert scores[1.0] == pytest.approx(roc_auc_score(y, pipe.predict_proba(x)[:, 1]))
    assert scores[0.1] < scores[1.0]
    assert diagnosis.RATIOS == (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0)


# The panels on a real engine


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "forest"), ("clf_engine", "logit")])
def test_a_registered_model_opens_all_six_diagnosis_tabs(request, recorder, engine_name, model):
    from ombrix.dashboard import checkupdeck

    engine = request.getfixturevalue(engine_name)
    recorder.watch(checkupdeck, diagnosis)
    panel = checkupdeck.CheckupDeck(experiment=engine, reg_model_name=model, feature_lis=["age", "income", "city"],
                                    numer_feature_lis=list(engine.data.nfeature_names))
    panel.diagnose_all_panel()
    assert recorder.all_errors() == []
    assert {"relia", "robust", "resil"} <= set(vars(panel))
    drawn = [area for area in recorder.outputs if recorder.figures(area)]
    assert len(drawn) >= 7  # accuracy, residuals, weak spots, reliability, four resilience views


@pytest.mark.parametrize("slots", [("ridge", "forest", "Select Model"), ("ridge", "Select Model", "forest"),
                                   ("ridge", "forest", "ridge")])
def test_two_or_three_models_open_the_four_comparison_tabs(reg_engine, recorder, slots):
    from ombrix.dashboard import versusdeck

    recorder.watch(versusdeck, diagnosis)
    panel = versusdeck.ModelVersusDeck(experiment=reg_engine, reg_model_name1=slots[0], reg_model_name2=slots[1],
                                       reg_model_name3=slots[2], feature_lis=["age", "income", "city"],
                                       numer_feature_lis=["age", "income"])
    panel.compare_all_panel()
    assert recorder.all_errors() == []
    chosen = [s for s in slots if s != "Select Model"]
    assert panel.reg_model_name == chosen and len(panel.coverage) == len(chosen)
