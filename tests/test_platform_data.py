"""The data set: columns, types, summary, preparation rules, processed arrays and splits."""

import numpy as np
import pandas as pd
import pytest

from ombrix.data.base import DataSet
from platform_models import classification_frame, prepared, regression_frame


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


@pytest.mark.parametrize("frame, message", [
    (pd.DataFrame({"x": [1.0, 2, 3], "y": ["a", "a", "a"]}), "single class"),
    (pd.DataFrame({"x": [1.0, 2, 3], "y": [1.0, None, 3]}), "missing values"),
])
def test_bad_targets_are_refused(frame, message):
    with pytest.raises(ValueError, match=message):
        DataSet(data=frame).data_prepare(target_feature="y", task_type="Classification")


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
