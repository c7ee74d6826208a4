"""OverFit and UnderFit: settings, the detector built for each method, feature resolution, show and diagnose."""

import numpy as np
import pandas as pd
import pytest

from ombrix.diagnoser import gapprobe
from ombrix.diagnoser.gapprobe import OverFit, UnderFit

from support.frailscan_models import TableRegressor

X = np.arange(12.0).reshape(4, 3)
FRONT_ENDS = [(OverFit, "Overfit"), (UnderFit, "Underfit")]


@pytest.mark.parametrize("cls", [OverFit, UnderFit])
def test_constructor_stores_settings_in_order(cls):
    front = cls("model")
    assert vars(front) == {"estimator": "model", "feature_names": None, "threshold_ratio": 1.2, "n_neighbors": 1,
                           "method": "tree", "n_bins": 10, "max_depth": 3, "min_support": 20}
    assert list(vars(cls("m", ("a",), 2, 3, "histogram", 5, 4, 9)).values()) == ["m", ("a",), 2, 3, "histogram", 5,
                                                                                  4, 9]
    assert cls.__doc__.startswith(f"Detect {cls.__name__[:-3].lower()}fit regions based on 1D or 2D features.")


@pytest.mark.parametrize("cls, mode", FRONT_ENDS)
@pytest.mark.parametrize(
    "method, detector, setting",
    [("tree", "TreeDetector", ("max_depth", 4)), ("histogram", "HistogramDetector", ("n_bins", 5))],
)
def test_fit_builds_the_detector_of_its_method_by_keyword(monkeypatch, cls, mode, method, detector, setting):
    built = []
    monkeypatch.setattr(gapprobe, detector, lambda **kwargs: built.append(kwargs) or "detector")
    front = cls(TableRegressor(), threshold_ratio=1.5, n_neighbors=2, method=method, n_bins=5, max_depth=4,
                min_support=9)
    y = np.zeros(4)
    assert front.fit(X, y, X[:2], y[:2]) is None
    assert front.diag == "detector" and front.train_x is X and front.test_y.shape == (2,)
    assert built == [{"estimator": front.estimator, "feature_names": ["X0", "X1", "X2"], "mode": mode,
                      "threshold_ratio": 1.5, "n_neighbors": 2, setting[0]: setting[1], "min_support": 9}]


@pytest.mark.parametrize("names, expected", [(None, ["X0", "X1", "X2"]), (("a", "b", "c"), ["a", "b", "c"])])
def test_fit_settles_names_from_the_training_columns(names, expected):
    front = OverFit(TableRegressor(), feature_names=names)
    front.fit(X, np.zeros(4), X[:, :2], np.zeros(4))
    assert type(front.feature_names) is list and front.feature_names == expected
    assert front.diag.feature_names == expected and front.diag.mode == "Overfit"


@pytest.mark.parametrize("method", ["Tree", "hdr", None])
def test_an_unknown_method_is_refused_and_stores_nothing(method):
    front = UnderFit(TableRegressor(), method=method)
    with pytest.raises(ValueError, match="'tree' or 'histogram'"):
        front.fit(X, np.ones(4), X, np.ones(4))
    assert not hasattr(front, "diag") and not hasattr(front, "train_y")
    for call in (front.show, front.diagnose):
        with pytest.raises(AttributeError, match="diag"):
            call(feature_name0="X0")


@pytest.mark.parametrize(
    "args, expected",
    [
        (("b", None, None, None), ["b"]),
        ((None, None, 2, None), ["c"]),
        (("a", "b", 2, 0), ["a", "b"]),
        ((None, None, 0, 1), ["a", "b"]),
        (("a", None, None, 0), ["a", "a"]),
    ],
)
def test_parse_params(args, expected):
    front = OverFit(None, feature_names=["a", "b", "c"])
    assert front.parse_params(*args) == expected


@pytest.mark.parametrize("args", [(None, "b", None, None), (None, None, None, 1)])
def test_show_without_a_first_feature_fails_first(capsys, args):
    front = OverFit(None, feature_names=["a", "b"])
    with pytest.raises(ValueError, match="^Please specify feature_name0 or feature_id0.$"):
        front.show(*args)
    assert capsys.readouterr().out == ""


class Detector:
    """A stand-in detector: records its calls and answers with a fixed result."""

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
    monkeypatch.setattr(gapprobe, "display", displayed.append)
    return displayed


@pytest.mark.parametrize(
    "cls, threshold, score_name, line",
    [
        (OverFit, 0.8, "MSE", "Overfit Regions cut-off at test - train MSE gap: 0.80000"),
        (OverFit, -0.15, "ACC", "Overfit Regions cut-off at test - train ACC gap: -0.15000"),
        (UnderFit, np.float64(-2 / 3), "MSE", "Underfit Regions cut-off at test - train MSE gap: -0.66667"),
        (UnderFit, 0.18, "ACC", "Underfit Regions cut-off at test - train ACC gap: 0.18000"),
    ],
)
def test_show_prints_the_cut_off_and_displays_the_notice(capsys, shown, cls, threshold, score_name, line):
    front = cls(None, feature_names=["a", "b"])
    front.train_x, front.train_y, front.test_x, front.test_y = 1, 2, 3, 4
    mode = cls.__name__[:-3] + "fit"
    front.diag = Detector(f"No {mode} regions detected.", threshold, score_name)
    assert front.show(feature_id0=1, figsize=(3, 2)) is None
    assert capsys.readouterr().out == line + "\n"
    assert front.diag.calls == [("analyze", (1, 2, 3, 4), {"fnames": ["b"]}),
                                ("global_visualize", (), {"figsize": (3, 2), "plot_response": False})]
    [notice] = shown
    assert type(notice).__name__ == "HTML"
    assert notice.value == f"<p class='notification info'>No {mode} regions detected.</p>"


def test_show_displays_a_table_itself_and_diagnose_returns_the_analysis(capsys, shown):
    table = pd.DataFrame({"Gap": [0.1]})
    front = OverFit(None, feature_names=["a", "b"])
    front.train_x = front.train_y = front.test_x = front.test_y = None
    front.diag = Detector(table, 0.5)
    front.show("b", feature_name1="a", plot_response=True)
    assert shown == [table] and front.diag.calls[1][2]["plot_response"] is True
    capsys.readouterr()
    assert front.diagnose(feature_id0=0) is table
    front.diag.result = "No Overfit regions detected."
    assert front.diagnose("a") == "No Overfit regions detected."
    assert capsys.readouterr().out == "" and len(shown) == 1 and len(front.diag.calls) == 4


@pytest.fixture(scope="module")
def regression():
    from sklearn.datasets import make_regression
    from sklearn.tree import DecisionTreeRegressor

    x, y = make_regression(n_samples=1200, n_features=4, noise=20, random_state=0)
    y = y + 40 * np.sin(x[:, 0] * 2)
    model = DecisionTreeRegressor(max_depth=8, random_state=0).fit(x[:600], y[:600])
    return model, x[:600], y[:600], x[600:], y[600:]


@pytest.fixture(scope="module")
def classification():
    from sklearn.datasets import make_classification
    from sklearn.ensemble import RandomForestClassifier

    x, y = make_classification(n_samples=1200, n_features=4, n_informative=3, n_redundant=0, flip_y=0.1,
                               random_state=0)
    model = RandomForestClassifier(n_estimators=20, max_depth=6, random_state=0).fit(x[:600], y[:600])
    return model, x[:600], y[:600], x[600:], y[600:]


@pytest.mark.parametrize("cls, mode", FRONT_ENDS)
@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("data", ["regression", "classification"])
@pytest.mark.parametrize("features", [dict(feature_id0=0), dict(feature_name0="X1", feature_id1=0)],
                         ids=["one feature", "two features"])
def test_regions_end_to_end(request, monkeypatch, capsys, shown, cls, mode, method, data, features):
    import matplotlib.pyplot as plt

    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    model, train_x, train_y, test_x, test_y = request.getfixturevalue(data)
    front = cls(model, method=method, n_neighbors=3)
    front.fit(train_x, train_y, test_x, test_y)
    front.show(**features)
    diag = front.diag
    name = "MSE" if data == "regression" else "ACC"
    scores = (train_y - model.predict(train_x)) ** 2 if name == "MSE" else train_y == model.predict(train_x)
    ratio = 1.2 if diag._sign < 0 else 1 / 1.2
    assert diag.threshold == pytest.approx((ratio - 1) * np.mean(scores))
    assert capsys.readouterr().out == f"{mode} Regions cut-off at test - train {name} gap: {diag.threshold:0.5f}\n"
    [result] = shown
    if isinstance(result, pd.DataFrame):
        assert len(result) == len(diag.detected_region_stats) > 0
        assert result["Gap"].tolist() == sorted(result["Gap"].tolist(), reverse=True)
        assert all(diag._sign * g <= diag._sign * diag.threshold for g in result["Gap"])
        assert result.columns[-5:].tolist() == ["#Test", "#Train", f"test_{name}", f"train_{name}", "Gap"]
        assert plt.gcf().axes[0].get_title() == f"{mode} Regions"
        assert front.diagnose(**features).equals(result)
    else:
        assert result.value == f"<p class='notification info'>No {mode} regions detected.</p>"
        assert plt.get_fignums() == [] and front.diagnose(**features) == f"No {mode} regions detected."
    if cls is OverFit and data == "regression":
        assert isinstance(result, pd.DataFrame)  # a deep tree fits its training rows far better
