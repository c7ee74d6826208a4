"""Times WeakSpot.diagnose with the histogram method on one large test set and a gradient-boosted
model, and how much of it the slicing takes.

Run: python -m bench.bench_weakspot_diagnose [--rows 1000000] [--repeats 3]

The model is trained on a tenth of the rows; the test set holds `--rows` rows. `diagnose` slices
the test set on two features and scores every region on the training and test rows. The slicing's
share is the time `HistogramSlicing.fit` takes less its call of the model's `predict`, over the
whole diagnosis.
"""

import argparse
import time

import numpy as np
from sklearn.ensemble import HistGradientBoostingRegressor

from ombrix.diagnoser.frailscan import WeakSpot


class TimedModel:
    """A fitted model whose `predict` calls are timed."""

    _estimator_type = "regressor"

    def __init__(self, model):
        self.model, self.predicting = model, 0.0

    def __sklearn_tags__(self):
        return self.model.__sklearn_tags__()

    def predict(self, x):
        start = time.perf_counter()
        try:
            return self.model.predict(x)
        finally:
            self.predicting += time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3, help="timed diagnoses; the shortest is kept (default: 3)")
    args = parser.parse_args()

    rng = np.random.default_rng(0)

    def sample(n):
        x = rng.random((n, 3))
        # Noisier where X0 is large: the model is weak there.
        return x, np.sin(6 * x[:, 0]) + x[:, 1] ** 2 + (0.1 + (x[:, 0] > 0.8)) * rng.standard_normal(n)

    train_x, train_y = sample(args.rows // 10)
    test_x, test_y = sample(args.rows)
    model = TimedModel(HistGradientBoostingRegressor(max_iter=100, random_state=0).fit(train_x, train_y))
    best = None
    for _ in range(args.repeats):
        spot = WeakSpot(model, method="histogram")
        spot.fit(train_x, train_y, test_x, test_y)
        fit = spot.diag.fit
        timed = {}

        def timed_fit(x, y, fnames):
            predicting, start = model.predicting, time.perf_counter()
            fit(x, y, fnames)
            timed["slicing"] = time.perf_counter() - start - (model.predicting - predicting)

        spot.diag.fit = timed_fit
        model.predicting, start = 0.0, time.perf_counter()
        table = spot.diagnose(feature_name0="X0", feature_name1="X1")
        total = time.perf_counter() - start
        if best is None or total < best[0]:
            best = (total, timed["slicing"], model.predicting, len(table) if not isinstance(table, str) else 0)
    total, slicing, predicting, regions = best
    print(f"rows {args.rows}: diagnose {total * 1e3:.0f} ms, of which predict {predicting * 1e3:.0f} ms and "
          f"slicing {slicing * 1e3:.1f} ms ({100 * slicing / total:.1f}%); {regions} regions")


if __name__ == "__main__":
    main()
