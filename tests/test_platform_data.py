"""The data set: columns, types, summary, preparation rules, processed arrays and splits."""

import re

import numpy as np
import pandas as pd
import pytest

from ombrix.data.base import DataSet

from support.platform_models import classification_frame, prepared, regression_frame


def test_columns_support_the_last_entry_and_set_difference():
    data = DataSet(data=regression_frame(20))
    assert data.columns == ["age", "income", "city", "y"]
    assert data.columns[-1] == "y"
    assert data.columns - ["income", "nowhere"] == ["age", "city", "y"]
    assert pd.DataFrame(data.data, columns=data.columns).equals(regression_frame(20))


@pytest.mark.parametrize("values, expected", [
    ([0.5, 1.5, 2.5], "numerical"),
    ([1, 2, 3], "numerical"),
    ([0, 1, 1], "categorical"),
    ([0.0, 1.0, 1.0], "categorical"),
    ([True, False, True], "categorical"),
    (["a", "b", "a"], "categorical"),
])
def test_types_are_inferred_from_the_column(values, expected):
    assert DataSet(data=pd.DataFrame({"c": values})).meta_info["c"]["type"] == expected


def test_summary_lists_each_attribute_under_its_type():
    data = DataSet(data=regression_frame(50))
    summary = data.summary()
    assert list(summary["Numerical"]["Attribute"]) == ["age", "income", "y"]
    assert list(summary["Categorical"]["Attribute"]) == ["city"]
    assert summary["Shape"] == (50, 4) and all(type(v) is int for v in summary["Shape"])
    data.set_meta_info("age", "categorical")
    data.set_meta_info("income", "ordinal")
    summary = data.summary()
    assert list(summary["Numerical"]["Attribute"]) == ["y"]
    assert list(summary["Categorical"]["Attribute"]) == ["age", "income", "city"]
    assert data.meta_info["income"]["type"] == "ordinal"


def test_preparation_sets_features_target_task_and_scorers():
    data = prepared(regression_frame(100), inactive=["income"])
    assert (data.target_name, data.task_type) == ("y", "Regression")
    assert data.feature_names == ["age", "city"]
    assert (data.nfeature_names, data.cfeature_names) == (["age"], ["city"])
    assert list(data.scoring) == ["MSE", "MAE", "R2"]
    assert list(prepared(classification_frame(100)).scoring) == ["ACC", "AUC", "F1", "LogLoss"]


def test_processed_features_are_scaled_and_coded():
    data = prepared(regression_frame(100))
    assert data.processed_feature_names == ["age", "income", "city"]
    assert data.x_processed.min(axis=0) == pytest.approx([0, 0, 0])
    assert data.x_processed.max(axis=0) == pytest.approx([1, 1, 1])
    assert sorted(np.unique(data.x_processed[:, 2])) == [0.0, 0.5, 1.0]
    labels, values = data.category_levels["city"]
    assert labels == ["Lyon", "Oslo", "Pune"] and list(values) == [0.0, 0.5, 1.0]
    frame = data.get_processed_data()
    assert list(frame.columns) == ["age", "income", "city", "y"]
    assert np.array_equal(frame["y"], data.y)


def test_column_names_are_kept_as_their_text():
    from sklearn.linear_model import LinearRegression

    from ombrix.models.base import Model

    source = regression_frame(100)
    frame = source.rename(columns={"city": "c\x00", "age": True, "income": 1.5})
    frame.insert(1, "a\x00", source["age"] * 2 + 1)
    data = prepared(frame, target="y")
    assert data.feature_names == ["True", "a\x00", "1.5", "c\x00"] and data.columns[:2] == ["True", "a\x00"]
    assert data.processed_feature_names == ["True", "a\x00", "1.5", "c\x00"]
    assert data.category_levels["c\x00"][0] == ["Lyon", "Oslo", "Pune"]
    assert list(data.get_processed_data().columns) == ["True", "a\x00", "1.5", "c\x00", "y"]
    pd.testing.assert_frame_equal(data.data, frame.set_axis([str(c) for c in frame.columns], axis=1))
    pipeline = Model(data, model_list=[], experiment_name="e").make_pipeline(LinearRegression())
    pipeline.fit(data.x, data.y)
    # The user's own frame, names as they were, is read by their text.
    assert np.array_equal(pipeline.predict(frame), pipeline.predict(data.x))
    # And the names as they were still name the columns.
    data.set_meta_info(True, "categorical")
    data.data_prepare(inactive_feature=[1.5], target_feature="y")
    assert data.meta_info["True"]["type"] == "categorical" and "1.5" not in data.feature_names


@pytest.mark.parametrize("names, message", [
    ([0, "0"], "0 and '0' read alike"), ([True, "True", "x"], "True and 'True' read alike"),
    ([1.5, "1.5", 2, "2"], "1.5 and '1.5'; 2 and '2' read alike"),
])
def test_names_alike_as_text_are_refused(names, message):
    frame = pd.DataFrame(np.arange(3.0 * len(names)).reshape(3, -1), columns=names)
    with pytest.raises(ValueError, match="^Column names must differ as text; " + re.escape(message) + r"\.$"):
        DataSet(data=frame)


def test_class_labels_are_coded_in_sorted_order():
    data = prepared(classification_frame(100))
    assert data.class_names == ["no", "yes"]
    assert np.array_equal(data.y, (classification_frame(100)["label"] == "yes").astype(int))


def test_splits_partition_the_rows_and_keep_class_shares():
    data = prepared(classification_frame(200), test_ratio=0.25, cv_fold=4, random_state=3)
    assert len(data.te_idx) == 50 and len(data.tr_idx) == 150
    assert set(data.tr_idx) | set(data.te_idx) == set(range(200)) and not set(data.tr_idx) & set(data.te_idx)
    assert data.test_y.mean() == pytest.approx(data.y.mean(), abs=0.02)
    assert data.cv.n_splits == 4
    assert np.array_equal(data.train_x, data.x_processed[data.tr_idx])


def test_truncated_labels_are_unique_and_map_to_the_full_names():
    frame = pd.DataFrame({"temperature_max": [1.0, 2, 3, 4, 5], "temperature_min": [2.0, 1, 3, 5, 4],
                          "t": [1.0, 3, 2, 4, 5], "y": [1.0, 2, 3, 4, 6]})
    labels = prepared(frame, cv_fold=2).truncated_columns_dict[10]
    assert labels == {"temperat..": "temperature_max", "temperat~1": "temperature_min", "t": "t"}


@pytest.mark.parametrize("prepare, message", [
    (dict(target_feature="Select"), "Unknown target feature 'Select'"),
    (dict(target_feature="y", task_type="Task Type"), "Unknown task type 'Task Type'"),
    (dict(target_feature="y", inactive_feature=["nowhere"]), "Unknown inactive features: 'nowhere'"),
    (dict(target_feature="y", inactive_feature=["age", "income", "city"]), "No feature is left"),
    (dict(target_feature="city", task_type="Regression"), "is not numeric"),
])
def test_bad_preparation_is_refused(prepare, message):
    data = DataSet(data=regression_frame(20))
    with pytest.raises(ValueError, match=message):
        data.data_prepare(**prepare)


@pytest.mark.parametrize("frame, task, message", [
    (pd.DataFrame({"x": [1.0, 2, 3], "y": ["a", "a", "a"]}), "Classification",
     r"^The target 'y' has a single class \('a'\); a classification needs two\.$"),
    (pd.DataFrame({"x": [1.0, 2, 3, 4], "y": ["a", None, "a", "a"]}), "Classification", r"single class \('a'\)"),
    (pd.DataFrame({"x": [1.0, 2, 3], "y": ["a", "b", "c"]}), "Classification",
     r"^The target 'y' holds 3 classes \('a', 'b', 'c'\); a classification separates two"),
    (pd.DataFrame({"x": [1.0, 2, 3, 4], "y": [0, 1, 2, np.nan]}), None, r"holds 3 classes \(0\.0, 1\.0, 2\.0\)"),
    (pd.DataFrame({"x": np.arange(12.0), "y": np.arange(12)}), "Classification",
     r"holds 12 classes \(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, \.\.\.\)"),
    (pd.DataFrame({"x": [], "y": []}), None, r"^The table has no rows: load a table with data"),
    (pd.DataFrame({"x": [], "y": []}, dtype=float), "Regression", "has no rows"),
    (pd.DataFrame({"x": [1.0, 2], "y": [np.nan, np.nan]}), "Regression", r"^The target 'y' has no value in any row"),
], ids=["single class", "a gap is no class", "three classes", "three numeric classes",
        "many classes", "no rows", "no rows regression", "no target value"])
def test_bad_targets_are_refused_and_leave_the_preparation_in_force(frame, task, message):
    data = prepared(pd.DataFrame({"x": np.arange(10.0), "y": ["a", "b"] * 5}), cv_fold=2)
    data.data = frame  # the same columns, other rows: what a refused preparation meets
    before = dict(vars(data))
    with pytest.raises(ValueError, match=message):
        data.data_prepare(target_feature="y", task_type=task)
    assert vars(data).keys() == before.keys() and all(vars(data)[k] is v for k, v in before.items())


def test_a_column_typed_numerical_wrongly_leaves_the_preparation_in_force():
    data = prepared(regression_frame(20), cv_fold=2)
    target, features = data.target_name, data.feature_names
    data.set_meta_info("city", "numerical")
    with pytest.raises(ValueError, match="'city' is typed numerical"):
        data.data_prepare(target_feature="age")
    assert (data.target_name, data.feature_names, data.nfeature_names) == (target, features, ["age", "income"])


@pytest.mark.parametrize("task, target", [("Regression", "y"), ("Classification", "label")])
def test_rows_without_a_target_are_left_out_of_both_splits(task, target):
    frame = regression_frame(100) if task == "Regression" else classification_frame(100)
    gaps = [3, 17, 42, 43, 99]
    frame.loc[gaps, target] = np.nan
    frame.loc[[5, 60], "income"] = np.nan  # a feature's gaps are filled, their rows kept
    data = prepared(frame, cv_fold=3)
    assert data.left_out_rows == 5 and len(data.prepared_rows) == 95
    assert not set(gaps) & set(data.prepared_rows)
    assert sorted(np.concatenate([data.tr_idx, data.te_idx])) == list(range(95))
    assert len(data.x) == len(data.y) == len(data.x_processed) == 95 and not pd.isna(data.x).any()
    kept = frame.drop(index=gaps).reset_index(drop=True)
    assert np.array_equal(data.x[:, 0].astype(float), kept["age"].to_numpy())
    if task == "Regression":
        assert np.array_equal(data.y, kept[target].to_numpy())
    else:
        assert data.class_names == ["no", "yes"] and np.array_equal(data.y, (kept[target] == "yes").astype(int))
    assert prepared(regression_frame(100)).left_out_rows == 0


def test_a_text_column_typed_numerical_is_refused():
    data = DataSet(data=regression_frame(20))
    data.set_meta_info("city", "numerical")
    with pytest.raises(ValueError, match="'city' is typed numerical"):
        data.data_prepare(target_feature="y")


def test_steps_run_in_order():
    data = DataSet(data=regression_frame(20))
    with pytest.raises(RuntimeError, match="data_prepare"):
        data.preprocessing()
    data.data_prepare(target_feature="y")
    with pytest.raises(RuntimeError, match="preprocessing"):
        data.prepare_splits()
    with pytest.raises(ValueError, match="normalize_strategy"):
        data.preprocessing(normalize_strategy="robust")


@pytest.mark.parametrize("splits, message", [
    (dict(test_ratio=0), "test_ratio"), (dict(test_ratio=1.5), "test_ratio"),
    (dict(cv_fold=1), "cv_fold"), (dict(cv_fold=2.5), "cv_fold"), (dict(cv_fold=50), "exceeds"),
])
def test_bad_splits_are_refused(splits, message):
    data = DataSet(data=regression_frame(40))
    data.data_prepare(target_feature="y")
    data.preprocessing()
    with pytest.raises(ValueError, match=message):
        data.prepare_splits(**splits)


def test_a_data_set_needs_a_frame():
    with pytest.raises(TypeError, match="DataFrame"):
        DataSet(data=[[1, 2]])


# ------------------------------------------------------------------ gaps

def gappy_frame(n=200, gaps=True):
    """A frame whose test rows (those of the data set's split) are unlike its training rows, so that
    fill values learned from every row differ from those learned from the training rows."""
    from sklearn.model_selection import train_test_split

    rng = np.random.default_rng(5)
    frame = regression_frame(n)
    frame["city"] = rng.choice(["Lyon", "Oslo", "Pune", "Rome", "Kyiv"], n)
    _, test = train_test_split(np.arange(n), test_size=0.2, random_state=0)
    frame.loc[test, "income"] = 1000.0 + rng.uniform(size=len(test))
    frame.loc[test, "city"] = "Zurich"
    if not gaps:
        return frame, test
    frame.loc[[0, 1, 2, test[0]], "income"] = np.nan
    frame.loc[[3, 4, test[1]], "city"] = np.nan
    return frame, test


def test_gaps_are_filled_from_the_training_rows_only():
    frame, test = gappy_frame()
    data = prepared(frame)
    assert sorted(data.te_idx) == sorted(test)
    pd.testing.assert_frame_equal(data.data, frame)
    train = frame.loc[data.tr_idx]
    median, mode = train["income"].median(), train["city"].value_counts().idxmax()
    assert median != frame["income"].median() and frame["city"].value_counts().idxmax() == "Zurich"
    income, city = data.feature_names.index("income"), data.feature_names.index("city")
    for row in [0, 1, 2, test[0]]:
        assert data.x[row, income] == median
    for row in [3, 4, test[1]]:
        assert data.x[row, city] == mode
    kept = frame["income"].notna().to_numpy()
    assert np.array_equal(data.x[kept, income].astype(float), frame["income"][kept])
    assert data.category_levels["city"][0] == ["Kyiv", "Lyon", "Oslo", "Pune", "Rome", "Zurich"]
    for table in (data.x_processed, data.train_x, data.test_x, data.get_processed_data().to_numpy()):
        assert np.isfinite(table.astype(float)).all()
    assert np.array_equal(data.prep.fill(data.x_raw), data.x)
    assert np.allclose(data.prep.xtransformer.transform(data.x), data.x_processed)
    summary = data.summary()
    assert summary["Numerical"].set_index("Attribute").loc["income", "Missing"] == 4
    assert summary["Categorical"].set_index("Attribute").loc["city", ["Count", "Missing", "Unique"]].tolist() == [
        197, 3, 6]


@pytest.mark.parametrize("labels, fill", [
    (["b", "a", "b", "a", np.nan], "a"), (["b", "c", "b", None, "a"], "b"), (["z", np.nan, np.nan], "z"),
])
def test_the_most_frequent_label_fills_and_ties_go_to_the_first_in_sorted_order(labels, fill):
    from ombrix.data.base import GapFiller

    x = np.array([[float(i), label] for i, label in enumerate(labels)], dtype=object)
    filler = GapFiller([0], [1]).fit(x)
    assert filler.fill_values_ == {0: np.median(range(len(labels))), 1: fill}
    filled = filler.transform(x)
    assert list(filled[:, 1]) == [fill if pd.isna(v) else v for v in labels] and pd.isna(x[:, 1]).any()


@pytest.mark.parametrize("build", ["data set's", "make_pipeline", "split again", "data set without gaps"])
def test_pipelines_fill_the_gaps_of_new_rows_as_the_data_set_does(build):
    from sklearn.linear_model import LinearRegression

    from ombrix.models.base import Model
    from ombrix.models.pipeline import ModelPipeline

    frame, _ = gappy_frame(gaps=build != "data set without gaps")
    data = prepared(frame)
    train = frame.loc[data.tr_idx]
    if build == "make_pipeline":
        pipeline = Model(data, model_list=[], experiment_name="e").make_pipeline(LinearRegression())
    else:
        pipeline = ModelPipeline(LinearRegression(), data.prep)
    pipeline.fit(data.x[data.tr_idx], data.y[data.tr_idx])
    if build == "split again":  # the data set learns new fill values; the pipeline keeps those it was built with
        data.prepare_splits(test_ratio=0.5, cv_fold=3, random_state=1)
        assert data.gap_filler.fill_values_ != pipeline.preprocessor.gap_filler.fill_values_
    income, city = data.feature_names.index("income"), data.feature_names.index("city")
    rows = frame[data.feature_names].to_numpy(dtype=object)[:8]
    rows[[0, 1, 2], income] = np.nan
    rows[[3, 4], city], rows[5, city] = np.nan, None
    filled = rows.copy()
    filled[[0, 1, 2], income] = train["income"].median()
    filled[[3, 4, 5], city] = train["city"].mode()[0]
    assert np.isfinite(pipeline.predict(rows)).all()
    assert np.array_equal(pipeline.predict(rows), pipeline.predict(filled))
    assert pd.isna(rows[0, income])  # the caller's rows are left as they were


def test_a_preprocessing_built_before_the_split_learns_its_fill_values_when_fitted():
    frame, _ = gappy_frame()
    data = DataSet(data=frame)
    data.data_prepare(target_feature="y")
    prep = data.make_prepstage()
    x_out, _ = prep.fit_transform(data.x[:100], data.target[:100].reshape(-1, 1))
    assert np.isfinite(x_out).all()
    assert prep.filler_.fill_values_[data.feature_names.index("income")] == frame["income"][:100].median()


def test_a_column_without_a_value_to_fill_from_is_refused():
    frame = regression_frame(40)
    frame.insert(0, "empty", np.nan)
    data = DataSet(data=frame)
    data.data_prepare(target_feature="y")
    with pytest.raises(ValueError, match="^Column 'empty' has no value in the rows its gaps are filled from; "
                                         "exclude it.$"):
        data.preprocessing()
    data.data_prepare(inactive_feature=["empty"], target_feature="y")
    data.preprocessing()
