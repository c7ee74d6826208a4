"""The exploration and explanation panels of the platform layer, on real data and models."""

import pytest

from ombrix.dashboard.reasondeck import ExplainPanel
from ombrix.dashboard.surveydeck import EdaPanel

from support.platform_models import classification_frame, prepared, regression_frame, trained_engine


@pytest.fixture(scope="module", params=["regression", "classification"])
def engine(request):
    frame = regression_frame(240) if request.param == "regression" else classification_frame(240)
    return trained_engine(prepared(frame), families=("gaminet",))


def test_survey_draws_every_column_and_the_correlation(engine, recorder):
    panel = EdaPanel(DataSet=engine.data, platform="jupyter").surveydeck()
    distribution, correlation = panel.children[0].children
    choice, area = distribution.children
    for feature in choice.options:
        choice.value = feature
        assert [f.axes[0].get_title() for f in recorder.figures(area)] == [f"Distribution of {feature}"]
    assert [f.axes[0].get_title() for f in recorder.figures(correlation)] == ["Correlation of numerical features"]
    assert recorder.all_errors() == []


def test_explain_shows_importance_and_dependence_of_the_model(engine, recorder):
    pipe = engine.registered_pipeline["GAMI-Net"]
    names = pipe.get_feature_names()
    panel = ExplainPanel(experiment=engine, feature_lis=names, reg_model_name="GAMI-Net",
                         platform="jupyter").explain_all_panel()
    importance, dependence = panel.children[0].children
    (figure,) = recorder.figures(importance)
    assert sorted(t.get_text() for t in figure.axes[0].get_yticklabels()) == sorted(names)
    choice, area = dependence.children
    choice.value = names[-1]
    assert [f.axes[0].get_title() for f in recorder.figures(area)] == [f"Partial Dependence of {names[-1]}"]
    assert recorder.all_errors() == []
