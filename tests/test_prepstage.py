"""The preprocessing pipeline: blocks, strategies, names and the rare-category merge."""

import copy
import io
import pickle

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.pipeline import Pipeline

from ombrix.data import prepstage
from ombrix.data.prepstage import PrepStage

N = 200
CITIES = np.array(["Lyon", "Oslo", "Pune", "Rome"])


@pytest.fixture
def table():
    """Columns age (numeric), city (four categories) and income (numeric), as an object array."""
    rng = np.random.default_rng(7)
    x = np.empty((N, 3), dtype=object)
    x[:, 0] = rng.uniform(18, 90, N)
    x[:, 1] = CITIES[rng.permutation(np.arange(N) % 4)]
    x[:, 2] = rng.lognormal(10, 1, N)
    y = rng.normal(50, 10, (N, 1))
    return x, y


def numeric(x):
    return x[:, [0, 2]].astype(float)


def standard(v):
    return (v - v.mean(axis=0)) / v.std(axis=0)


def minmax(v):
    return (v - v.min(axis=0)) / (v.max(axis=0) - v.min(axis=0))


def codes(column):
    return np.searchsorted(np.unique(column), column).astype(float)[:, None]


def one_hot(column):
    """Indicator columns of every category but the first in sorted order."""
    return (column[:, None] == np.unique(column)[None, 1:]).astype(float)


def bins(v, n_bins):
    """Equal-count bins of distinct values: the bin of each value's rank."""
    ranks = np.argsort(np.argsort(v, axis=0), axis=0)
    return (ranks * n_bins // len(v)).astype(float)


CASES = [
    # (id, options, expected output, expected c_hot_f)
    ("defaults", {}, lambda x: np.hstack([standard(numeric(x)), one_hot(x[:, 1])]), {1: 3}),
    ("minmax", {"normalize_strategy": "minmax"}, lambda x: np.hstack([minmax(numeric(x)), one_hot(x[:, 1])]),
     {1: 3}),
    ("raw numbers", {"normalize": False}, lambda x: np.hstack([numeric(x), one_hot(x[:, 1])]), {1: 3}),
    ("bins", {"binning": True, "normalize": False, "bins_num": 4},
     lambda x: np.hstack([bins(numeric(x), 4), one_hot(x[:, 1])]), {1: 3}),
    ("scaled bins", {"binning": True, "bins_num": 5, "binning_strategy": "quantile"},
     lambda x: np.hstack([standard(bins(numeric(x), 5)), one_hot(x[:, 1])]), {1: 3}),
    ("scaled codes", {"encode_strategy": "ordinal"},
     lambda x: np.hstack([standard(numeric(x)), standard(codes(x[:, 1]))]), {1: 1}),
    ("raw codes", {"encode_strategy": "ordinal", "normalize_encode": False},
     lambda x: np.hstack([standard(numeric(x)), codes(x[:, 1])]), {1: 1}),
    ("minmax codes", {"encode_strategy": "ordinal", "normalize_strategy": "minmax"},
     lambda x: np.hstack([minmax(numeric(x)), codes(x[:, 1]) / 3]), {1: 1}),
    ("not encoded", {"encode": False}, lambda x: np.hstack([standard(numeric(x)), x[:, [1]]]), {}),
    ("no categorical columns", {"cfeature_index_list": []}, lambda x: standard(numeric(x)), {}),
]


def assert_same_output(out, want):
    """Numbers equal to rounding; a text column (the third, when the output is objects) equal."""
    assert out.shape == want.shape
    if want.dtype == object:
        assert out[:, :2].astype(float) == pytest.approx(want[:, :2].astype(float))
        assert out[:, 2].tolist() == want[:, 2].tolist()
    else:
        np.testing.assert_allclose(out.astype(float), want, atol=1e-12)


@pytest.mark.parametrize("options, expected, c_hot_f", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_strategies(table, options, expected, c_hot_f):
    x, y = table
    stage = PrepStage(**{"nfeature_index_list": [0, 2], "cfeature_index_list": [1], **options})
    assert stage.fit(x, y) is None
    out, y_out = stage.transform(x, y)
    assert_same_output(out, expected(x))
    assert stage.c_hot_f == c_hot_f
    scale = minmax if options.get("normalize_strategy") == "minmax" else standard
    np.testing.assert_allclose(y_out, scale(y))


def test_blocks_are_built_from_the_library(table):
    x, y = table
    stage = PrepStage([0, 2], [1], binning=True)
    stage.fit(x, y)
    union = stage.xtransformer
    assert [name for name, _ in union.transformer_list] == ["ntransformer", "ctransformer"]
    assert union.transformer_list[0][1] is stage.ntransformer
    assert [name for name, _ in stage.ntransformer.steps] == ["ntrans", "binning", "scaling"]
    assert isinstance(stage.ctransformer, ColumnTransformer)
    (name, encoder, columns), = stage.ctransformer.transformers
    assert (name, columns) == ("1", [1])
    assert [step for step, _ in encoder.steps] == ["ordinal", "one_hot"]
    one_hot = encoder.named_steps["one_hot"]
    assert (one_hot.sparse_output, one_hot.drop, one_hot.dtype) == (False, "first", np.float64)
    np.testing.assert_array_equal(one_hot.categories[0], [0.0, 1.0, 2.0, 3.0])
    assert type(stage.ytransformer).__name__ == "StandardScaler"
    # Without encoding the categorical block is a selector alone.
    stage.encode = False
    stage.fit(x, y)
    assert isinstance(stage.ctransformer, Pipeline) and [n for n, _ in stage.ctransformer.steps] == ["ntrans"]


def test_classification_target_is_ordinal_encoded(table):
    x, _ = table
    labels = np.array([["no"], ["yes"], ["maybe"], ["yes"]] * (N // 4), dtype=object)
    stage = PrepStage([0, 2], [1], task_type="Classification")
    _, y_out = stage.fit_transform(x, labels)
    assert y_out[:4].ravel().tolist() == [1.0, 2.0, 0.0, 2.0]


def test_fit_transform_is_fit_then_transform(table):
    x, y = table
    stage = PrepStage([0, 2], [1], binning=True, encode_strategy="ordinal")
    out, y_out = stage.fit_transform(x, y)
    again = PrepStage([0, 2], [1], binning=True, encode_strategy="ordinal")
    again.fit(x, y)
    expected = again.transform(x, y)
    np.testing.assert_array_equal(out, expected[0])
    np.testing.assert_array_equal(y_out, expected[1])


def test_selectors_read_the_positions_when_applied(table):
    x, y = table
    stage = PrepStage([0, 2], [1], normalize=False)
    stage.fit(x, y)
    stage.nfeature_index_list = [2, 0]
    out, _ = stage.transform(x, y)
    np.testing.assert_array_equal(out[:, :2], x[:, [2, 0]].astype(float))


# ----------------------------------------------------------------------------- names

@pytest.mark.parametrize(
    "options, names",
    [({}, ["age", "income", "city_0", "city_1", "city_2"]),
     ({"encode_strategy": "ordinal"}, ["age", "income", "city"]),
     ({"encode": False}, ["age", "income", "city"]),
     ({"cfeature_index_list": []}, ["age", "income"])],
    ids=["one-hot", "ordinal", "not encoded", "numeric only"],
)
def test_feature_names(table, options, names):
    x, y = table
    stage = PrepStage(**{"nfeature_index_list": [0, 2], "cfeature_index_list": [1],
                         "feature_names": ["age", "city", "income"], **options})
    stage.fit(x, y)
    got = stage.get_feature_names()
    assert got == names
    assert len(got) == stage.transform(x, y)[0].shape[1]
    assert stage.get_feature_names() is not got


def test_single_category_gives_no_column(table):
    x, y = table
    x[:, 1] = "Oslo"
    stage = PrepStage([0, 2], [1], feature_names=["age", "city", "income"])
    out, _ = stage.fit_transform(x, y)
    assert stage.c_hot_f == {1: 0}
    assert out.shape == (N, 2) and stage.get_feature_names() == ["age", "income"]


# ----------------------------------------------------------------------------- rare categories

def city_table(counts):
    """An object table: a numeric column, then a city column holding each category `counts` times."""
    cities = np.concatenate([[name] * count for name, count in counts.items()])
    x = np.empty((len(cities), 2), dtype=object)
    x[:, 0] = np.arange(len(cities), dtype=float)
    x[:, 1] = cities
    return x, x[:, :1].astype(float)


def merging_stage(**options):
    return PrepStage([0], [1], group_rare=True, feature_names=["n", "city"], **options)


@pytest.mark.parametrize(
    "counts, group_ratio, merged, c_hot_f",
    [({"Lyon": 50, "Oslo": 49, "Pune": 1}, 0.01, {}, {1: 2}),  # 1/100 equals the ratio: kept
     ({"Lyon": 50, "Oslo": 50, "Pune": 1}, 0.01, {1: ["Pune"]}, {1: 2}),  # 1/101 is below it: merged
     ({"Lyon": 50, "Oslo": 48, "Pune": 1, "Rome": 1}, 0.02, {1: ["Pune", "Rome"]}, {1: 2})],
    ids=["share equal to the ratio", "share just under the ratio", "two rare categories"],
)
def test_rare_categories_merge(counts, group_ratio, merged, c_hot_f):
    x, y = city_table(counts)
    stage = merging_stage(group_ratio=group_ratio)
    stage.fit(x, y)
    assert {k: v.tolist() for k, v in stage.rare_categories.items()} == merged
    assert stage.c_hot_f == c_hot_f
    categories = stage.ctransformer.transformers_[0][1].named_steps["ordinal"].categories_[0].tolist()
    expected = sorted([c for c in counts if c not in merged.get(1, [])]
                      + (["new_grouped_category"] if merged else []))
    assert categories == expected


def test_fit_leaves_the_callers_array_as_it_was():
    x, y = city_table({"Lyon": 60, "Oslo": 39, "Pune": 1})
    before = x.copy()
    stage = merging_stage(group_ratio=0.02)
    stage.fit(x, y)
    assert stage.rare_categories[1].tolist() == ["Pune"]
    assert x.tolist() == before.tolist()
    assert [type(v) for v in x[:, 1]] == [type(v) for v in before[:, 1]]


def test_transform_merges_as_fit_learned():
    x, y = city_table({"Lyon": 60, "Oslo": 39, "Pune": 1})
    pune, oslo = np.flatnonzero(x[:, 1] == "Pune")[0], np.flatnonzero(x[:, 1] == "Oslo")[0]
    stage = merging_stage(group_ratio=0.02)
    train, _ = stage.fit_transform(x, y)
    new = np.array([[1.0, "Pune"], [2.0, "Oslo"], [3.0, "Pune"]], dtype=object)
    before = new.copy()
    out, _ = stage.transform(new, y[:3])
    np.testing.assert_array_equal(out[:, 1:], train[[pune, oslo, pune], 1:])
    assert new.tolist() == before.tolist()
    # A category never seen by fit is still refused.
    with pytest.raises(ValueError, match="unknown categor"):
        stage.transform(np.array([[1.0, "Kyiv"]], dtype=object), y[:1])


def test_numeric_categories_merge():
    x = np.empty((100, 2), dtype=object)
    x[:, 0] = np.arange(100.0)
    x[:, 1] = [1] * 60 + [2] * 39 + [9]
    stage = merging_stage(group_ratio=0.02)
    train, _ = stage.fit_transform(x, np.arange(100.0)[:, None])
    assert stage.rare_categories[1].tolist() == [9]
    out, _ = stage.transform(np.array([[0.0, 9], [0.0, 2]], dtype=object), np.zeros((2, 1)))
    np.testing.assert_array_equal(out[:, 1:], train[[99, 60], 1:])


def test_text_array_takes_the_whole_label():
    x = np.array([["a"] * 60 + ["b"] * 39 + ["c"]]).T  # fixed width of one character
    stage = PrepStage([], [0], normalize=False, group_rare=True, group_ratio=0.02)
    stage.fit(x, np.arange(100.0)[:, None])
    categories = stage.ctransformer.transformers_[0][1].named_steps["ordinal"].categories_[0].tolist()
    assert categories == ["a", "b", "new_grouped_category"]
    assert x.dtype == np.dtype("<U1") and x[99, 0] == "c"


def test_merge_needs_an_array_that_holds_text():
    x = np.column_stack([np.arange(100.0), [1.0] * 99 + [2.0]])
    with pytest.raises(ValueError):
        PrepStage([0], [1], group_rare=True, group_ratio=0.02).fit(x, x[:, :1])


# ----------------------------------------------------------------------------- failures

@pytest.mark.parametrize(
    "options, error, match",
    [({"normalize_strategy": "l2"}, UnboundLocalError, "scaler"),
     ({"normalize_strategy": "l2", "normalize": False, "encode_strategy": "ordinal"}, UnboundLocalError, "scaler"),
     ({"normalize_strategy": "l2", "normalize": False}, AttributeError, "ytransformer"),
     ({"cfeature_index_list": None}, TypeError, "len"),
     ({"encode_strategy": "ordinal", "binning_strategy": "median"}, ValueError, "strategy")],
    ids=["scaled numbers", "scaled codes", "no target scaler", "no categorical list", "unknown bins"],
)
def test_fit_failures(table, options, error, match):
    x, y = table
    with pytest.raises(error, match=match):
        PrepStage(**{"nfeature_index_list": [0, 2], "cfeature_index_list": [1], "binning": True, **options}).fit(x, y)


def test_other_task_type_has_no_target_transformer(table):
    x, y = table
    stage = PrepStage([0, 2], [1], task_type="Ranking")
    assert stage.fit(x, y) is None
    with pytest.raises(AttributeError, match="ytransformer"):
        stage.transform(x, y)


def test_module_contents_and_options():
    names = [n for n in vars(prepstage) if not n.startswith("__")]
    assert names == ["np", "pd", "StandardScaler", "MinMaxScaler", "OrdinalEncoder", "OneHotEncoder",
                     "KBinsDiscretizer", "ColumnTransformer", "FunctionTransformer", "FeatureUnion", "Pipeline",
                     "PrepStage"]
    assert PrepStage.__init__.__name__ == "__init__"
    assert [n for n in vars(PrepStage) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "fit", "transform", "fit_transform", "get_feature_names", "positional", "_numeric_columns",
        "_categorical_columns"]
    stage = PrepStage(*range(15))
    assert list(vars(stage).values()) == list(range(15))
    assert vars(PrepStage()) == {
        "nfeature_index_list": None, "cfeature_index_list": None, "normalize": True, "encode": True,
        "binning": False, "group_rare": False, "normalize_strategy": "unit_norm", "encode_strategy": "one_hot",
        "binning_strategy": "quantile", "bins_num": 10, "normalize_encode": True, "group_ratio": 0.01,
        "task_type": "Regression", "feature_names": None, "target_name": None}


# ----------------------------------------------------------------------------- a text column first

@pytest.fixture
def text_first():
    """The table's columns as a frame with the text column first: city, age, income; each column's
    position in the frame differs from its place in the output."""
    rng = np.random.default_rng(11)
    frame = pd.DataFrame({"city": CITIES[rng.permutation(np.arange(N) % 4)], "age": rng.uniform(18, 90, N),
                          "income": rng.lognormal(10, 1, N)})
    return frame, rng.normal(50, 10, (N, 1))


def text_first_stage(**options):
    return PrepStage(**{"nfeature_index_list": [1, 2], "cfeature_index_list": [0],
                        "feature_names": ["city", "age", "income"], **options})


@pytest.mark.parametrize("options, expected, c_hot_f", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_strategies_on_a_table_whose_text_column_comes_first(text_first, options, expected, c_hot_f):
    frame, y = text_first
    x = frame.to_numpy()
    stage = text_first_stage(**options)
    out, _ = stage.fit_transform(x, y)
    assert stage.c_hot_f == {0: width for width in c_hot_f.values()}
    # The same output as the numbers-first table of the same columns gives.
    assert_same_output(out, expected(x[:, [1, 0, 2]]))


SAVED = {
    "one-hot": {}, "ordinal": {"encode_strategy": "ordinal"}, "bins": {"binning": True, "bins_num": 4},
    "merged rare": {"group_rare": True, "group_ratio": 0.3}, "not encoded": {"encode": False},
}


@pytest.mark.parametrize("options", SAVED.values(), ids=SAVED.keys())
@pytest.mark.parametrize("save", ["pickle", "joblib", "deepcopy"])
def test_a_fitted_stage_saves_and_loads(text_first, options, save):
    frame, y = text_first
    x = frame.to_numpy()
    stage = text_first_stage(**options)
    stage.fit(x, y)
    if save == "pickle":
        loaded = pickle.loads(pickle.dumps(stage))
    elif save == "joblib":
        buffer = io.BytesIO()
        joblib.dump(stage, buffer)
        buffer.seek(0)
        loaded = joblib.load(buffer)
    else:
        loaded = copy.deepcopy(stage)
    out, y_out = stage.transform(x, y)
    again, y_again = loaded.transform(x, y)
    assert np.array_equal(out, again) and np.array_equal(y_out, y_again)
    assert loaded.get_feature_names() == stage.get_feature_names()
    # The loaded selectors read the loaded object's positions, not the original's.
    loaded.nfeature_index_list = [2, 1]
    select = [transformer for _, transformer in loaded.ntransformer.steps][0]
    assert np.array_equal(select.transform(x), x[:, [2, 1]])
    assert np.array_equal(stage.transform(x, y)[0], out)


@pytest.mark.parametrize("kind", ["text", "numbers"])
@pytest.mark.parametrize("options", [{}, {"encode_strategy": "ordinal"}, {"binning": True, "bins_num": 4}],
                         ids=["one-hot", "ordinal", "bins"])
def test_a_table_of_one_kind_of_column(text_first, kind, options):
    frame, y = text_first
    if kind == "text":
        x = frame[["city"]].to_numpy()
        stage = PrepStage([], [0], feature_names=["city"], **options)
        names = ["city"] if options.get("encode_strategy") == "ordinal" else ["city_0", "city_1", "city_2"]
    else:
        x = frame[["age", "income"]].to_numpy()
        stage = PrepStage([0, 1], [], feature_names=["age", "income"], **options)
        names = ["age", "income"]
    out, _ = stage.fit_transform(x, y)
    assert out.dtype == np.float64 and out.shape == (N, len(names))
    assert stage.get_feature_names() == names
    if kind == "text":
        want = codes(x[:, 0]) if options.get("encode_strategy") == "ordinal" else one_hot(x[:, 0])
        np.testing.assert_allclose(out, standard(want) if options.get("encode_strategy") == "ordinal" else want)


def test_a_frame_is_read_by_column_name(text_first):
    frame, y = text_first
    stage = text_first_stage()
    stage.fit(frame, y)
    out, _ = stage.transform(frame.to_numpy(), y)
    shuffled = frame[["income", "city", "age"]].assign(extra=1.0)
    np.testing.assert_array_equal(stage.transform(shuffled, y)[0], out)
    np.testing.assert_array_equal(stage.transform(frame, y)[0], out)
    np.testing.assert_allclose(out[:, :2], standard(frame[["age", "income"]].to_numpy()))
    with pytest.raises(ValueError, match="^The frame has no column 'age', 'income': the preprocessing reads"):
        stage.transform(frame[["city"]], y)
    with pytest.raises(ValueError, match="more than one column named 'age' \\(as text\\)"):
        stage.transform(pd.concat([frame, frame[["age"]]], axis=1), y)
    # A numpy array stays positional, and so does a frame when the stage has no names.
    with pytest.raises(ValueError):
        stage.transform(shuffled.to_numpy(), y)
    unnamed = text_first_stage(feature_names=None)
    unnamed.fit(frame, y)
    np.testing.assert_array_equal(unnamed.transform(frame, y)[0], out)


@pytest.mark.parametrize("options, names", [
    ({}, ["True", "1.5", "a\x00", "0_0", "0_1", "0_2"]),
    ({"encode_strategy": "ordinal"}, ["True", "1.5", "a\x00", "0"]),
], ids=["one-hot", "ordinal"])
def test_names_are_kept_as_their_text(table, options, names):
    x, y = table
    x = np.column_stack([x, x[:, 0]])
    stage = PrepStage([0, 2, 3], [1], feature_names=[True, 0, 1.5, "a\x00"], **options)
    stage.fit(x, y)
    assert stage.get_feature_names() == names
    assert all(type(name) is str for name in stage.get_feature_names())
