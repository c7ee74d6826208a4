"""WeakSpot: settings, strategy choice, feature resolution, and show/diagnose end to end."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_classification, make_regression
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LinearRegression

from ombrix.diagnoser import frailscan
from ombrix.diagnoser.frailscan import WeakSpot

from support.frailscan_models import TableRegressor

X = np.arange(12.0).reshape(4, 3)


def test_constructor_stores_settings_in_order():
    spot = WeakSpot("model")
    assert vars(spot) == {"estimator": "model", "feature_names": None, "threshold_ratio": 1.2, "method": "tree",
                          "n_bins": 10, "max_depth": 3, "n_estimators": 50, "min_support": 20}
    spot = WeakSpot("m", ("a", "b"), 2, "histogram", 5, 4, 7, 9)
    assert list(vars(spot).values()) == ["m", ("a", "b"), 2, "histogram", 5, 4, 7, 9]


@pytest.mark.parametrize(
    "names, expected",
    [(None, ["X0", "X1", "X2"]), (("a", "b", "c"), ["a", "b", "c"]), (np.array(["a", "b", "c"]), ["a", "b", "c"])],
    ids=["generated", "tuple", "array"],
)
def test_fit_keeps_the_data_and_settles_names(names, expected):
    spot = WeakSpot(TableRegressor(), feature_names=names, method="histogram")
    y = np.zeros(4)
    assert spot.fit(X, y, X, y) is None
    assert type(spot.feature_names) is list and spot.feature_names == expected
    assert spot.train_x is X and spot.test_y is y


@pytest.mark.parametrize(
    "method, cls, settings",
    [
        ("histogram", "HistogramSlicing", {"n_bins": 5, "min_support": 9}),
        ("tree", "TreeSlicing", {"max_depth": 4, "min_support": 9}),
        ("xgb", "EnsembleTreeSlicing", {"n_estimators": 7, "min_support": 9}),
        ("hdr", "HDRSlicing", {"min_support": 9, "n_bins": 10}),
    ],
)
def test_fit_builds_the_strategy_of_its_method(method, cls, settings):
    spot = WeakSpot(TableRegressor(), threshold_ratio=1.5, method=method, n_bins=5, max_depth=4, n_estimators=7,
                    min_support=9)
    spot.fit(X, np.zeros(4), X, np.zeros(4))
    assert type(spot.diag) is getattr(frailscan, cls)
    assert spot.diag.feature_names == ["X0", "X1", "X2"] and spot.diag.threshold_ratio == 1.5
    assert spot.diag.threshold is None and spot.diag.score_config is None
    assert {k: getattr(spot.diag, k) for k in settings} == settings


def test_strategies_are_looked_up_in_the_module_at_call_time(monkeypatch):
    built = {}
    monkeypatch.setattr(frailscan, "TreeSlicing", lambda **kwargs: built.update(kwargs) or "tree strategy")
    spot = WeakSpot(TableRegressor(), feature_names=["a", "b", "c"])
    spot.fit(X, np.zeros(4), X, np.zeros(4))
    assert spot.diag == "tree strategy"
    assert built == {"estimator": spot.estimator, "threshold_ratio": 1.2, "feature_names": ["a", "b", "c"],
                     "max_depth": 3, "min_support": 20}


@pytest.mark.parametrize(
    "args, expected",
    [
        ((None, None, 1, None), ["b"]),
        (("a", None, 2, None), ["a"]),
        ((None, None, 0, 2), ["a", "c"]),
        ((None, "b", -1, 0), ["c", "b"]),
        (("zz", None, None, None), ["zz"]),
        (("a", "a", None, None), ["a", "a"]),
    ],
    ids=["by position", "name wins", "pair", "negative position", "name not looked up", "repeat kept"],
)
def test_parse_params(args, expected):
    spot = WeakSpot(None, feature_names=["a", "b", "c"])
    assert spot.parse_params(*args) == expected


@pytest.mark.parametrize(
    "args, error",
    [((None, None, None, None), ValueError), ((None, None, 5, None), IndexError), ((None, None, "0", None), TypeError)],
)
def test_parse_params_errors(args, error):
    with pytest.raises(error):
        WeakSpot(None, feature_names=["a", "b"]).parse_params(*args)


def test_show_without_a_feature_prints_nothing(capsys):
    with pytest.raises(ValueError, match="^Please specify feature_name0 or feature_id0.$"):
        WeakSpot(None).show()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("method", ["Tree", "none", "ensemble", "Histogram", None])
def test_an_unknown_method_is_refused_naming_the_four(method):
    spot = WeakSpot(TableRegressor(), method=method)
    with pytest.raises(ValueError, match=r'^Unknown method .*: choose "histogram", "hdr", "tree" or "xgb".$'):
        spot.fit(X, np.zeros(4), X, np.zeros(4))
    assert not hasattr(spot, "train_x")
    for call in (spot.show, spot.diagnose):
        with pytest.raises(AttributeError, match="diag"):
            call(feature_name0="X0")


class Strategy:
    """A stand-in strategy: records its calls and answers with a fixed result."""

    def __init__(self, result, threshold, score_name="MSE"):
        self.result, self.threshold, self.score_name, self.calls = result, threshold, score_name, []

    def analyze(self, *args, **kwargs):
        self.calls.append(("analyze", args, kwargs))
        return self.result

    def global_visualize(self, **kwargs):
        self.calls.append(("global_visualize", (), kwargs))
        return "ignored"


@pytest.fixture
def shown(monkeypatch):
    displayed = []
    monkeypatch.setattr(frailscan, "display", displayed.append)
    return displayed


@pytest.mark.parametrize(
    "threshold, score_name, line",
    [
        (0.0123456, "MSE", "Weak Regions cut-off at test MSE: 0.01235"),
        (1, "ACC", "Weak Regions cut-off at test ACC: 1.00000"),
        (-0.5, "FP rate", "Weak Regions cut-off at test FP rate: -0.50000"),
        (np.float64(2 / 3), "MSE", "Weak Regions cut-off at test MSE: 0.66667"),
    ],
)
def test_show_prints_the_cut_off_and_displays_the_notice(capsys, shown, threshold, score_name, line):
    spot = WeakSpot(None, feature_names=["a", "b"])
    spot.train_x, spot.train_y, spot.test_x, spot.test_y = 1, 2, 3, 4
    spot.diag = Strategy("No weak regions detected.", threshold, score_name)
    assert spot.show(feature_id0=1, figsize=(3, 2)) is None
    assert capsys.readouterr().out == line + "\n"
    assert spot.diag.calls == [("analyze", (1, 2, 3, 4), {"fnames": ["b"]}),
                               ("global_visualize", (), {"figsize": (3, 2), "plot_response": False})]
    [notice] = shown
    assert type(notice).__name__ == "HTML"
    assert notice.value == "<p class='notification info'>No weak regions detected.</p>"


def test_show_displays_a_table_itself_and_diagnose_only_returns(capsys, shown):
    table = pd.DataFrame({"Gap": [0.1]})
    spot = WeakSpot(None, feature_names=["a", "b"])
    spot.train_x = spot.train_y = spot.test_x = spot.test_y = None
    spot.diag = Strategy(table, 0.5)
    spot.show("b", feature_name1="a", plot_response=True)
    assert shown == [table] and spot.diag.calls[1][2]["plot_response"] is True
    capsys.readouterr()
    assert spot.diagnose(feature_id0=0) is table
    assert capsys.readouterr().out == "" and len(shown) == 1 and len(spot.diag.calls) == 3


@pytest.fixture(scope="module")
def regression():
    x, y = make_regression(n_samples=1200, n_features=4, noise=20, random_state=0)
    y = y + 40 * np.sin(x[:, 0] * 2)
    model = LinearRegression().fit(x[:600], y[:600])
    return model, x[:600], y[:600], x[600:], y[600:]


@pytest.fixture(scope="module")
def classification():
    x, y = make_classification(n_samples=1200, n_features=4, n_informative=3, n_redundant=0, flip_y=0.1,
                               random_state=0)
    model = RandomForestClassifier(n_estimators=20, max_depth=3, random_state=0).fit(x[:600], y[:600])
    return model, x[:600], y[:600], x[600:], y[600:]


@pytest.mark.parametrize("method", ["histogram", "tree", "hdr"])
@pytest.mark.parametrize("data", ["regression", "classification"])
@pytest.mark.parametrize("features", [dict(feature_id0=0), dict(feature_name0="X1", feature_id1=0)],
                         ids=["one feature", "two features"])
def test_weak_spots_end_to_end(request, capsys, shown, method, data, features):
    import matplotlib.pyplot as plt

    model, train_x, train_y, test_x, test_y = request.getfixturevalue(data)
    spot = WeakSpot(model, method=method, threshold_ratio=1.0 if data == "regression" else 1.05)
    spot.fit(train_x, train_y, test_x, test_y)
    spot.show(**features)
    diag = spot.diag
    name = "MSE" if data == "regression" else "ACC"
    mean = np.mean((test_y - model.predict(test_x)) ** 2) if name == "MSE" else np.mean(test_y == model.predict(test_x))
    assert diag.threshold == pytest.approx(mean * (1.0 if name == "MSE" else 1 / 1.05))
    assert capsys.readouterr().out == f"Weak Regions cut-off at test {name}: {diag.threshold:0.5f}\n"
    [table] = shown
    assert len(table) == len(diag.weak_region_stats) > 0
    assert table["Gap"].tolist() == sorted(table["Gap"].tolist(), reverse=True)
    assert table.columns[-5:].tolist() == ["#Test", "#Train", f"test_{name}", f"train_{name}", "Gap"]
    assert len(plt.get_fignums()) == 1 and plt.gcf().axes[0].get_title() == "Weak Regions"
    again = spot.diagnose(**features)
    assert again.equals(table)
