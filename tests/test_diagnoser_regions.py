"""A listed region holds the rows it was found on: read back from the table's bounds with the
table's rule, its rows give the counts and scores the table lists, for every slicer and detector."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from ombrix.diagnoser.frailscan import WeakSpot
from ombrix.diagnoser.gapprobe import OverFit, UnderFit


class OffOnCode(RegressorMixin, BaseEstimator):
    """Exact on z (column 1), off by 0.6 where column 0 holds 1."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x)
        p = x[:, 1].copy()
        p[x[:, 0] == 1.0] += 0.6
        return p


class WrongOnCode(ClassifierMixin, BaseEstimator):
    """Right on the label z > 0.5 except, mostly, where column 0 holds 1; each row's class is its own."""

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict(self, x):
        x = np.asarray(x)
        p = (x[:, 1] > 0.5).astype(int)
        flip = (x[:, 0] == 1.0) & (np.floor(x[:, 1] * 40) % 4 != 0)
        p[flip] = 1 - p[flip]
        return p


def codes(seed=1, n=600):
    rng = np.random.default_rng(seed)
    c = rng.choice([0.0, 1.0, 2.0], size=n, p=[0.25, 0.15, 0.6])
    z = rng.uniform(size=n)
    return np.c_[c, z], z + rng.normal(0, 0.1, n)


def whole_numbers(seed=2, n=600):
    # Codes 0..2 first, a count 0..6 second, so boxes end on values that the data hold.
    rng = np.random.default_rng(seed)
    c = rng.choice([0.0, 1.0, 2.0], size=n, p=[0.3, 0.3, 0.4])
    z = rng.integers(0, 7, size=n).astype(float) / 6
    return np.c_[c, z], z + rng.normal(0, 0.1, n)


def grid_ties(seed=3, n=600):
    # Values on a grid of tenths, so histogram edges and split values fall on data values.
    rng = np.random.default_rng(seed)
    c = rng.choice([0.0, 1.0, 2.0], size=n, p=[0.2, 0.3, 0.5])
    z = rng.integers(0, 11, size=n) / 10
    return np.c_[c, z], z + rng.normal(0, 0.1, n)


def labels(make):
    x, y = make()
    return x, (x[:, 1] > 0.5).astype(int)


def noisier_at_code_1(x, y, task, side):
    """The training and test labels, those of `side` off where column 0 holds 1, so that the
    detectors find a gap between the two sides there."""
    y = y.copy().astype(float) if task == "regression" else y.copy()
    rows = np.arange(len(y)) >= 300 if side == "test" else np.arange(len(y)) < 300
    rows &= x[:, 0] == 1.0
    if task == "regression":
        y[rows] += np.random.default_rng(5).normal(0, 0.8, rows.sum())
    else:
        y[rows & (np.arange(len(y)) % 2 == 0)] ^= 1
    return y[:300], y[300:]


def check_table(front):
    """Re-selects each listed region's rows from its bounds and compares with the table."""
    diag = front.diag
    stats = diag.weak_region_stats if hasattr(diag, "weak_region_stats") else diag.detected_region_stats
    fidx = diag.fidx
    s = diag.score_name
    test_x, test_y, train_x, train_y = front.test_x, front.test_y, front.train_x, front.train_y
    for record in stats:
        test_in = np.ones(len(test_x), bool)
        train_in = np.ones(len(train_x), bool)
        for k, f in enumerate(fidx):
            lb, ub = record[f"lb{k + 1}"], record[f"ub{k + 1}"]
            top = test_x[test_in, f].max() if test_in.any() else np.nan
            closes = ub == top
            test_in &= (test_x[:, f] >= lb) & ((test_x[:, f] <= ub) if closes else (test_x[:, f] < ub))
            train_in &= (train_x[:, f] >= lb) & ((train_x[:, f] <= ub) if closes else (train_x[:, f] < ub))
        assert (record["#Test"], record["#Train"]) == (test_in.sum(), train_in.sum()), record
        score = diag.scoring(test_y[test_in], diag.estimator.predict(test_x[test_in]))
        assert record[f"test_{s}"] == pytest.approx(np.mean(score)), record
        if "Support" in record:
            # The slicer's own count of the leaf or cell it found weak.
            assert record["Support"] == record["#Test"], record
            if s in record and hasattr(diag, "weak_region_stats"):
                assert record[s] == pytest.approx(record[f"test_{s}"]), record
    return len(stats)


FRONTS = [
    (WeakSpot, "histogram"), (WeakSpot, "hdr"), (WeakSpot, "tree"), (WeakSpot, "xgb"),
    (OverFit, "histogram"), (OverFit, "tree"), (UnderFit, "histogram"), (UnderFit, "tree"),
]


@pytest.mark.parametrize("front, method", FRONTS, ids=[f"{f.__name__}-{m}" for f, m in FRONTS])
def test_listed_regions_hold_the_rows_their_bounds_give(front, method):
    listed = {1: 0, 2: 0}
    for make in (codes, whole_numbers, grid_ties):
        for task in ("regression", "classification"):
            if task == "regression":
                x, y = make()
                model = OffOnCode()
            else:
                x, y = labels(make)
                model = WrongOnCode().fit(x, y)
            for fnames in (["c"], ["c", "z"], ["z", "c"]):
                kwargs = {"threshold_ratio": 1.05} if front is not WeakSpot else {}
                spot = front(estimator=model, method=method, feature_names=["c", "z"], min_support=5, **kwargs)
                train_y, test_y = noisier_at_code_1(x, y, task, "test" if front is OverFit else "train")
                spot.fit(x[:300], train_y, x[300:], test_y)
                spot.diagnose(feature_name0=fnames[0], feature_name1=fnames[1] if len(fnames) > 1 else None)
                listed[len(fnames)] += check_table(spot)
    # The fixtures give every method regions of one feature and of two to check.
    assert listed[1] > 0 and listed[2] > 0, listed


def test_a_code_column_split_at_its_largest_code_keeps_the_cell_it_found():
    x, y = codes()
    tables = {}
    for method in ("xgb", "tree"):
        spot = WeakSpot(estimator=OffOnCode(), method=method, feature_names=["c", "z"], min_support=5)
        spot.fit(x[:300], y[:300], x[300:], y[300:])
        tables[method] = spot.diagnose(feature_name0="c")
    xgb, tree = tables["xgb"], tables["tree"]
    # The cell [1, 2) holds code 1 only; the code-2 rows at the column's top stay out.
    assert xgb["[c"].tolist() == [1.0] and xgb["c)"].tolist() == [1.5]
    assert xgb[["#Test", "#Train"]].values.tolist() == tree[["#Test", "#Train"]].values.tolist() == [[57, 51]]
    assert xgb["test_MSE"].tolist() == tree["test_MSE"].tolist()
