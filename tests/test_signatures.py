"""What a user's tools show of the package: signatures with defaults, and docstrings.

The table holds the call signatures the classes and functions are documented with; a renamed
keyword, a lost default or a default of another type fails its row.
"""

import ast
import copy
import cProfile
import importlib
import inspect
import pickle
import profile
import pstats
import pydoc
import sys
import traceback
import weakref

import numpy as np
import pytest
from IPython.core.oinspect import Inspector

from test_extensions import DELIVERABLES

# OverFit and UnderFit alike.
GAP_FRONT_END = [
    ("", "estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, method='tree', n_bins=10, "
         "max_depth=3, min_support=20"),
    (".fit", "train_x, train_y, test_x, test_y"),
    (".parse_params", "feature_name0, feature_name1, feature_id0, feature_id1"),
    (".show", "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None, figsize=(6, 5), "
              "plot_response=False"),
    (".diagnose", "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None"),
]

# module, callable (a class stands for its constructor), the parameters after `self`
SIGNATURES = [
    ("dashboard.sessionhub", "Experiment", "platform='jupyter'"),
    ("dashboard.sessionhub", "Experiment.config", ""),
    ("dashboard.sessionhub", "Experiment.intake", "direct_data_name=None, data=None"),
    ("dashboard.sessionhub", "Experiment.data_process",
     "feature_include=[], feature_exclude=[], target='', test_ratio=0.2, cv_fold=5, random_state=0, "
     "task_type=None, with_display=True"),
    ("dashboard.sessionhub", "Experiment.data_summary_show", ""),
    ("dashboard.sessionhub", "Experiment.data_summary", ""),
    ("dashboard.sessionhub", "Experiment.data_prepare", ""),
    ("dashboard.sessionhub", "Experiment.eda", ""),
    ("dashboard.sessionhub", "Experiment.get_raw_data", "show_summary=True"),
    ("dashboard.sessionhub", "Experiment.get_processed_data", ""),
    ("dashboard.sessionhub", "Experiment.model_train", ""),
    ("dashboard.sessionhub", "Experiment.get_model", "reg_model_name"),
    ("dashboard.sessionhub", "Experiment.model_tune", ""),
    ("dashboard.sessionhub", "Experiment.model_diagnose", ""),
    ("dashboard.sessionhub", "Experiment.get_model_config", "reg_model_name=''"),
    ("dashboard.sessionhub", "Experiment.register", "pipeline, name"),
    ("dashboard.sessionhub", "Experiment.make_pipeline",
     "model, normalize=True, encode=True, normalize_encode=True, normalize_strategy='minmax', "
     "encode_strategy='ordinal'"),
    ("dashboard.sessionhub", "Experiment.model_interpret", "model=None"),
    ("dashboard.sessionhub", "Experiment.model_explain", "model=None"),
    ("dashboard.sessionhub", "Experiment.model_compare", "model1=None, model2=None"),
    ("dashboard.tabledeck", "TableDeck", "DataSet=None"),
    ("dashboard.tabledeck", "TableDeck.data_summary_panel", ""),
    ("dashboard.tabledeck", "TableDeck.data_prepare_panel", "show_failure=False"),
    ("dashboard.trainerdeck", "ModelTrainingPanel",
     "platform=None, experiment=None, DataSet=None, model_lis=[], model_name_list=[]"),
    ("dashboard.trainerdeck", "ModelTrainingPanel.train_all_panel", ""),
    ("dashboard.trainerdeck", "ModelTrainingPanel.train_box_panel", ""),
    ("dashboard.trainerdeck", "ModelTrainingPanel.register_panel", "cap_out, d_out, metric"),
    ("dashboard.trainerdeck", "ModelTrainingPanel.train_register_panel",
     "model_to_train, model_config_dict, model_tuning_name_dict"),
    ("dashboard.trainerdeck", "ModelTuningPanel", "platform=None, experiment=None, DataSet=None"),
    ("dashboard.trainerdeck", "ModelTuningPanel.show", ""),
    ("dashboard.trainerdeck", "ModelTuningPanel.tune_all_panel", "model_drop"),
    ("dashboard.trainerdeck", "ModelTuningPanel.tuning_basic_panel", ""),
    ("dashboard.trainerdeck", "ModelTuningPanel.tune_setting_panel", "model, hpo_widget"),
    ("dashboard.trainerdeck", "ModelTuningPanel.register_panel", "cap_out, tuned_params_all, initial_index, model"),
    ("dashboard.trainerdeck", "ModelTuningPanel.tune_register_panel",
     "model, tuning_method, tuning_metrics, tuning_iter"),
    ("dashboard.trainerdeck", "ModelParameterPanel", "model_name='', parameter_dict={}"),
    ("dashboard.trainerdeck", "ModelParameterPanel.widget_render", "lis, describe"),
    ("dashboard.trainerdeck", "ModelParameterPanel.train_panel", ""),
    ("dashboard.trainerdeck", "ModelParameterPanel.tune_panel", "model_sig=0"),
    ("dashboard.insightdeck", "InsightDeck", "experiment=None, reg_model_name='', platform='jupyter'"),
    ("dashboard.insightdeck", "InsightDeck.interpret_all_panel", ""),
    ("dashboard.insightdeck", "InsightDeck.vi_panel", "space_layout"),
    ("dashboard.checkupdeck", "CheckupDeck",
     "experiment=None, reg_model_name='', feature_lis=[], numer_feature_lis=[], task_type='Regression', "
     "platform='jupyter'"),
    ("dashboard.checkupdeck", "CheckupDeck.diagnose_all_panel", ""),
    ("dashboard.versusdeck", "ModelVersusDeck",
     "experiment=None, reg_model_name1='', reg_model_name2='', reg_model_name3='', feature_lis=[], "
     "numer_feature_lis=[], platform='jupyter'"),
    ("dashboard.versusdeck", "ModelVersusDeck.compare_all_panel", ""),
    ("dashboard.widgets", "ConfigureButton", ""),
    ("dashboard.widgets", "OmWidget", ""),
    ("dashboard.widgets", "OmWidget.margin_top", "val"),
    ("dashboard.widgets", "OmWidget.margin_right", "val"),
    ("dashboard.widgets", "OmWidget.divider", ""),
    ("dashboard.widgets", "OmWidget.table_without_row_number",
     "df, prefix=None, hightlight_row=None, exclude_list=None"),
    ("dashboard.widgets", "OmWidget.table", "df, hightlight_row=None, exclude_list=None"),
    ("dashboard.css", "css_class", ""),
    ("diagnoser.frailscan", "BaseSlicing",
     "estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, score_config=None"),
    ("diagnoser.frailscan", "BaseSlicing.analyze", "train_x, train_y, test_x, test_y, fnames"),
    ("diagnoser.frailscan", "BaseSlicing.local_visualize", "region_id, figsize=(6, 3)"),
    ("diagnoser.frailscan", "BaseSlicing.global_visualize", "figsize=(6, 5), grid=1000, plot_response=False"),
    ("diagnoser.frailscan", "HistogramSlicing",
     "estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, n_bins=10, "
     "score_config=None"),
    ("diagnoser.frailscan", "HistogramSlicing.fit", "x, y, fnames"),
    ("diagnoser.frailscan", "HistogramSlicing.fit1d", "x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None"),
    ("diagnoser.frailscan", "HistogramSlicing.fit2d", "x, y, pred"),
    ("diagnoser.frailscan", "HistogramSlicing.evaluate_slice", "x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.frailscan", "HistogramSlicing.get_index", "x, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.frailscan", "HistogramSlicing.global_visualize", "figsize=(6, 5), grid=1000, plot_response=False"),
    ("diagnoser.frailscan", "HDRSlicing",
     "estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, n_bins=10, "
     "kde_subsample_size=500, score_config=None, random_state=0"),
    ("diagnoser.frailscan", "HDRSlicing.hdr", "x, prob, bandwidth=0.1"),
    ("diagnoser.frailscan", "HDRSlicing.get_index", "x, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.frailscan", "HDRSlicing.evaluate_slice", "x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.frailscan", "HDRSlicing.fit1d", "x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None"),
    ("diagnoser.frailscan", "HDRSlicing.fit2d", "x, y, pred"),
    ("diagnoser.frailscan", "HDRSlicing.fit", "x, y, fnames"),
    ("diagnoser.frailscan", "HDRSlicing.global_visualize", "figsize=(6, 5), grid=1000, plot_response=False"),
    ("diagnoser.frailscan", "TreeSlicing",
     "estimator, feature_names=None, threshold_ratio=1.3, threshold=None, max_depth=3, min_support=30, "
     "score_config=None"),
    ("diagnoser.frailscan", "TreeSlicing.dfs", "tree, curr_node_idx, rule"),
    ("diagnoser.frailscan", "TreeSlicing.fit", "x, y, fnames"),
    ("diagnoser.frailscan", "TreeSlicing.visualize_tree", "figsize=(14, 6)"),
    ("diagnoser.frailscan", "EnsembleTreeSlicing",
     "estimator, feature_names=None, threshold_ratio=1.3, threshold=None, n_estimators=50, min_support=30, "
     "score_config=None"),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.fit", "x, y, fnames"),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.dfs", "tree, curr_node_idx, rule"),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.extract_rules", ""),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.transform_rules_to_effects", ""),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.combine_rules", ""),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.get_predict_func", "item, right_inclusive=False"),
    ("diagnoser.frailscan", "EnsembleTreeSlicing.predict_func_table",
     "inputs, fidx, split_unique_list, value_table, right_inclusive=False"),
    ("diagnoser.frailscan", "ManualSlicing", "estimator, feature_names=None, score_config=None"),
    ("diagnoser.frailscan", "ManualSlicing.evaluate", "x, y, slice_config"),
    ("diagnoser.frailscan", "ManualSlicing.analyze", "train_x, train_y, test_x, test_y, slice_config"),
    ("diagnoser.frailscan", "WeakSpot",
     "estimator, feature_names=None, threshold_ratio=1.2, method='tree', n_bins=10, max_depth=3, "
     "n_estimators=50, min_support=20"),
    ("diagnoser.frailscan", "WeakSpot.fit", "train_x, train_y, test_x, test_y"),
    ("diagnoser.frailscan", "WeakSpot.parse_params", "feature_name0, feature_name1, feature_id0, feature_id1"),
    ("diagnoser.frailscan", "WeakSpot.show",
     "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None, figsize=(6, 5), "
     "plot_response=False"),
    ("diagnoser.frailscan", "WeakSpot.diagnose",
     "feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None"),
    ("diagnoser.gapprobe", "BaseDetector",
     "estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, n_neighbors=1, "
     "min_support=30, score_config=None"),
    ("diagnoser.gapprobe", "BaseDetector.analyze", "train_x, train_y, test_x, test_y, fnames"),
    ("diagnoser.gapprobe", "BaseDetector.global_visualize", "figsize=(6, 5), grid=1000, plot_response=False"),
    ("diagnoser.gapprobe", "HistogramDetector",
     "estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, n_neighbors=1, "
     "n_bins=10, min_support=30, score_config=None"),
    ("diagnoser.gapprobe", "HistogramDetector.fit", "x, y, fnames"),
    ("diagnoser.gapprobe", "HistogramDetector.fit1d", "x, y, lb1=None, ub1=None, lb2=None, ub2=None"),
    ("diagnoser.gapprobe", "HistogramDetector.fit2d", "x, y"),
    ("diagnoser.gapprobe", "HistogramDetector.evaluate_slice", "x, y, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.gapprobe", "HistogramDetector.get_index", "x, lb1, ub1, lb2=None, ub2=None, right=False"),
    ("diagnoser.gapprobe", "HistogramDetector.global_visualize", "figsize=(6, 5), grid=1000, plot_response=False"),
    ("diagnoser.gapprobe", "TreeDetector",
     "estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, n_neighbors=1, "
     "max_depth=3, min_support=30, score_config=None"),
    ("diagnoser.gapprobe", "TreeDetector.fit", "x, y, fnames"),
    ("diagnoser.gapprobe", "TreeDetector.dfs", "tree, curr_node_idx, rule"),
    *[("diagnoser.gapprobe", f"{front}{method}", parameters)
      for front in ("OverFit", "UnderFit") for method, parameters in GAP_FRONT_END],
    ("diagnoser.jitterbench", "Robustness",
     "estimator, feature_names=None, round_size=10, std_step=0.01, alpha_step=0.1, change_col=[]"),
    ("diagnoser.jitterbench", "Robustness.fit", "test_x, test_y"),
    ("diagnoser.jitterbench", "Robustness.diagnose", ""),
    ("diagnoser.jitterbench", "Robustness.plot_robust", "figsize=(8, 6)"),
    ("diagnoser.jitterbench", "Robustness.plot_resilience", "figsize=(8, 6), std_=0.1"),
    ("automl.tune", "pareto_plot",
     "score, nllms, sign=1, xlim=None, ylim=None, plot_arrow=False, figsize=(6, 4)"),
    ("automl.tune", "Tuner",
     "config, estimator, max_runs, search_algorithm='TPE', task_type='Regression', scoring_metric=None, "
     "cv_fold=5, n_jobs=1, experiment_id=0, random_state=0"),
    ("automl.tune", "Tuner.summary", ""),
    ("automl.tune", "Tuner.summary_all", ""),
    ("automl.tune", "Tuner.tune", "x, y"),
    ("automl.tune", "Tuner.get_best_model", "refit=False"),
    ("automl.tune", "Tuner.refit_tuned", "best_params"),
    ("automl.tune", "CustomHPO",
     "config, estimator, max_runs, search_algorithm='TPE', experiment_name=None, cv=None, scoring=None, "
     "n_jobs=1, experiment_id=0, model_name='catboost', random_state=0"),
    ("automl.tune", "CustomHPO.tune", "x, y"),
    ("automl.tune", "CustomHPO.summary", ""),
    ("automl.tune", "CustomHPO.summary_all", ""),
    ("data.intake", "load_online_data", "dataset=''"),
    ("data.intake", "Intake",
     "file_path, file_type='csv', feature_col=None, target_col=None, index_col=None, header=0, sep=','"),
    ("data.intake", "Intake.load_csv", ""),
    ("data.intake", "Intake.load_npy", ""),
    ("data.prepstage", "PrepStage",
     "nfeature_index_list=None, cfeature_index_list=None, normalize=True, encode=True, binning=False, "
     "group_rare=False, normalize_strategy='unit_norm', encode_strategy='one_hot', binning_strategy='quantile', "
     "bins_num=10, normalize_encode=True, group_ratio=0.01, task_type='Regression', feature_names=None, "
     "target_name=None"),
    ("data.prepstage", "PrepStage.fit", "x, y"),
    ("data.prepstage", "PrepStage.transform", "x, y"),
    ("data.prepstage", "PrepStage.fit_transform", "x, y"),
    ("data.prepstage", "PrepStage.get_feature_names", ""),
    ("data.prepstage", "PrepStage.positional", "x"),
]

REQUIRED = object()


def expected_parameters(text):
    """[(name, default or REQUIRED)] of a parameter list written as in a `def`."""
    arguments = ast.parse(f"def f({text}): pass").body[0].args
    defaults = [REQUIRED] * (len(arguments.args) - len(arguments.defaults))
    defaults += [ast.literal_eval(node) for node in arguments.defaults]
    return [(argument.arg, default) for argument, default in zip(arguments.args, defaults)]


def shown_parameters(signature):
    """[(name, default or REQUIRED)] of `signature`, with every parameter by position or keyword."""
    assert {p.kind for p in signature.parameters.values()} <= {inspect.Parameter.POSITIONAL_OR_KEYWORD}, signature
    return [(p.name, REQUIRED if p.default is p.empty else p.default) for p in signature.parameters.values()]


def same_parameters(shown, expected):
    # A default must match in type too: False is not 0, and 1.0 is not 1.
    return [name for name, _ in shown] == [name for name, _ in expected] and all(
        got is want or (type(got) is type(want) and got == want) for (_, got), (_, want) in zip(shown, expected))


def lookup(path, qualname):
    found = importlib.import_module(f"ombrix.{path}")
    for part in qualname.split("."):
        owner, found = found, getattr(found, part)
    return owner, found


@pytest.mark.parametrize("path, qualname, parameters", SIGNATURES, ids=[row[1] for row in SIGNATURES])
def test_signature_shows_the_documented_parameters(path, qualname, parameters):
    owner, target = lookup(path, qualname)
    expected = expected_parameters(parameters)
    shown = shown_parameters(inspect.signature(target))
    if isinstance(owner, type) and not isinstance(inspect.getattr_static(owner, target.__name__), staticmethod):
        # A method read from its class takes `self` first; read from an instance, it is bound.
        assert same_parameters(shown, [("self", REQUIRED)] + expected), shown
        bound = getattr(owner.__new__(owner), target.__name__)
        shown = shown_parameters(inspect.signature(bound))
    assert same_parameters(shown, expected), shown


def public_callables(module):
    """(name, object) of every class, method and function that `module` defines for its users."""
    for name, value in vars(module).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            yield name, value
            yield from ((f"{name}.{attr}", getattr(value, attr)) for attr in vars(value)
                        if not attr.startswith("_") and callable(getattr(value, attr)))
        elif callable(value):
            yield name, value


@pytest.mark.parametrize("path", DELIVERABLES)
def test_every_public_callable_has_a_docstring_and_a_signature(path):
    module = importlib.import_module(f"ombrix.{path}")
    undocumented, unsigned = [], []
    for name, value in public_callables(module):
        if not (value.__doc__ or "").strip():
            undocumented.append(name)
        try:
            inspect.signature(value)
        except ValueError:
            unsigned.append(name)
    assert not undocumented and not unsigned, (undocumented, unsigned)


def inspector():
    try:
        return Inspector(theme_name="nocolor")
    except TypeError:  # IPython before 9
        return Inspector()


def test_ipython_inspector_and_help_show_signature_and_docstring():
    from ombrix.diagnoser.frailscan import WeakSpot

    info = inspector().info(WeakSpot, "WeakSpot")
    assert " ".join(info["init_definition"].split()).startswith(
        "WeakSpot( estimator, feature_names=None, threshold_ratio=1.2, method='tree',")
    assert info["docstring"] == inspect.cleandoc(WeakSpot.__doc__)
    spot = WeakSpot.__new__(WeakSpot)
    # Shift-Tab on `spot.show(`: the bound method, without `self`.
    assert inspector().info(spot.show, "spot.show")["definition"].startswith("spot.show(\n    feature_name0=None,")
    # A function read from its module or class shows one signature, not a second "(*args, **kwargs)".
    from ombrix.dashboard.css import css_class
    for name, function in [("css_class", css_class), ("WeakSpot.show", WeakSpot.show)]:
        info = inspector().info(function, name)
        assert info["definition"].startswith(name + "(") and info["call_def"] is None
    text = pydoc.render_doc(WeakSpot, renderer=pydoc.plaintext)
    assert "WeakSpot(estimator, feature_names=None, threshold_ratio=1.2, method='tree'" in text
    assert "Detect weak regions based on 1D or 2D features." in text
    assert "show(self, feature_name0=None, feature_name1=None" in text
    assert "Analyse the chosen feature or pair, draw its weak regions" in text


def test_signature_follows_a_subclass_that_replaces_init():
    from ombrix.diagnoser.frailscan import HistogramSlicing

    class Inherited(HistogramSlicing):
        pass

    class Narrower(HistogramSlicing):
        def __init__(self, estimator, n_bins=5):
            super().__init__(estimator, n_bins=n_bins)

    assert inspect.signature(Inherited) == inspect.signature(HistogramSlicing)
    assert str(inspect.signature(Narrower)) == "(estimator, n_bins=5)"


def test_methods_and_functions_behave_as_python_functions():
    from ombrix.data.intake import Intake, load_online_data
    from ombrix.dashboard.widgets import OmWidget

    method = Intake.load_csv
    assert (method.__name__, method.__qualname__, method.__module__) == (
        "load_csv", "Intake.load_csv", "ombrix.data.intake")
    assert method.__get__(None, Intake) is method
    reader = Intake("data.csv")
    assert reader.load.__func__ is method and reader.load.__self__ is reader
    assert weakref.WeakMethod(reader.load)() == reader.load
    for function in (method, load_online_data, OmWidget.table, Intake.__init__):
        assert pickle.loads(pickle.dumps(function)) is function and copy.deepcopy(function) is function
    assert copy.deepcopy(reader).load.__self__ is not reader
    # Only the module makes them: an empty one would have nothing to call.
    with pytest.raises(TypeError):
        type(method)()


# ---- What a profiler sees ----

# Each profiler's entry for the native method.
PROFILERS = {"cProfile": (cProfile.Profile, ("~", 0, "<built-in method ombrix.diagnoser.frailscan.hdr>")),
             "profile": (profile.Profile, ("", 0, "hdr"))}
# From 3.12 the interpreter reports the call itself, made from a one-line Python function of the
# module's while a profiler listens: the profile lists that between the caller and the method.
RELAY = ("<ombrix.diagnoser.frailscan.native_function>", 1, "__call__")
RELAYED = sys.version_info >= (3, 12)


def density_slicer(**settings):
    from ombrix.diagnoser.frailscan import HDRSlicing
    from support.frailscan_models import TableRegressor

    return HDRSlicing(TableRegressor(), **settings)


TWO_PEAKS = np.hstack([np.random.default_rng(5).normal(0, 0.3, 300), np.random.default_rng(6).normal(3, 0.3, 100)])
LEVELS = dict(prob=np.linspace(5, 100, 20)[::-1], bandwidth=0.3)


def caller(slicer, values=TWO_PEAKS):
    return slicer.hdr(values, **LEVELS)


def nobody_listens():
    return sys.getprofile() is None and (not RELAYED or sys.monitoring.get_tool(sys.monitoring.PROFILER_ID) is None)


@pytest.mark.parametrize("profiler", PROFILERS)
@pytest.mark.parametrize("through", ["a Python caller", "the profiler itself"])
def test_a_profile_books_the_native_method_under_its_name(profiler, through):
    make, native = PROFILERS[profiler]
    slicer, profile_ = density_slicer(), make()
    if through == "a Python caller":
        profile_.runcall(caller, slicer)
    else:
        profile_.runcall(slicer.hdr, TWO_PEAKS, **LEVELS)
    stats = pstats.Stats(profile_).stats
    assert native in stats, [k for k in stats if "hdr" in k[2]]
    calls, _, own, inside, callers = stats[native]
    assert calls == 1 and own > 0
    # brentq runs inside the native method, which runs inside its caller: no nested time exceeds
    # its caller's, nor the profile's total.
    (brentq,) = [k for k in stats if k[2] == "brentq"]
    assert list(stats[brentq][4]) == [native] and stats[brentq][3] <= inside
    # The total adds every entry's own time; the profiler's clock readings may differ by a hair.
    assert inside <= pstats.Stats(profile_).total_tt * 1.01
    if RELAYED:
        assert list(callers) == [RELAY] and stats[RELAY][0] == 1 and inside <= stats[RELAY][3]
        inside, callers = stats[RELAY][3], stats[RELAY][4]
    else:
        assert RELAY not in stats
    if through == "a Python caller":
        (outer,) = [k for k in stats if k[2] == "caller"]
        assert list(callers) == [outer] and inside <= stats[outer][3]
    assert nobody_listens()


@pytest.mark.parametrize("profiler", PROFILERS)
@pytest.mark.parametrize(
    "settings, values, message, innermost",
    [({"kde_subsample_size": -1}, TWO_PEAKS, "kde_subsample_size must be a positive number of rows, not -1", "caller"),
     ({}, np.array([0.0, 1.0, np.nan, 2.0]), "Input X contains NaN", "_assert_all_finite_element_wise")],
    ids=["raised by the method", "raised by Python code it calls"],
)
def test_a_native_method_that_raises_under_a_profile_keeps_its_error(profiler, settings, values, message, innermost):
    make, native = PROFILERS[profiler]
    profile_ = make()
    with pytest.raises(ValueError, match=message) as raised:
        profile_.runcall(caller, density_slicer(**settings), values)
    assert pstats.Stats(profile_).stats[native][0] == 1 and nobody_listens()
    # The traceback reads as without a profiler: from the caller straight into the code that raised.
    frames = traceback.extract_tb(raised.tb)
    assert RELAY[0] not in [frame.filename for frame in frames]
    assert "caller" in [frame.name for frame in frames] and frames[-1].name == innermost
