// ModelParameterPanel: turns a family's widget specifications into its training form (one input
// per hyper-parameter and the model's name) or its tuning form (a Max and a Min input per
// hyper-parameter, and the candidate layer sizes of the network families).

#include "trainerdeck.hpp"

namespace ombrix::trainerdeck {

namespace {

py::object layer_sizes_field(const char* value) {
  return W("Text")(py::arg("value") = value, py::arg("placeholder") = "[20,]; [40,40]...", py::arg("disabled") = false,
                   py::arg("style") = io::initial_style(), py::arg("layout") = io::layout_width(ns, "90%"));
}

// The label's box has a set width, so rows built with the same `width` start their fields at the
// same position whatever the label's length.
py::object labelled_row(const char* width, py::object label, py::object field) {
  return W("HBox")(io::list_of(W("Box")(io::list_of(label), py::arg("layout") = io::layout_width(ns, width)), field),
                   py::arg("layout") = box_layout({{"align_items", "center"}}));
}

// `[kind, [arguments...]]` as a widget, or None for a kind outside the four.
py::object widget_render(py::object self, py::object lis, py::object describe) {
  // The kind is settled before an argument is looked up, so a specification needs just the
  // arguments its own kind reads.
  py::object kind = lis[py::int_(0)];
  py::object args = lis[py::int_(1)];
  py::dict kwargs;
  auto arg = [&](int i) { return args[py::int_(i)]; };
  const char* cls = nullptr;
  // Both bounded kinds take value, min, max in that order: ["BoundedIntText", [10, 0, 100]]
  // becomes an integer box that starts at 10 and accepts 0 to 100.
  if (io::equals_text(kind, "BoundedIntText") || io::equals_text(kind, "BoundedFloatText")) {
    cls = io::equals_text(kind, "BoundedIntText") ? "BoundedIntText" : "BoundedFloatText";
    kwargs["value"] = arg(0);
    kwargs["min"] = arg(1);
    kwargs["max"] = arg(2);
  } else if (io::equals_text(kind, "Text")) {
    cls = "Text";
    kwargs["value"] = arg(0);
    kwargs["placeholder"] = arg(1);
  } else if (io::equals_text(kind, "Dropdown")) {
    cls = "Dropdown";
    kwargs["options"] = arg(1);
    kwargs["value"] = arg(0);
  } else {
    // train_panel and tune_panel use the result as it comes, so a new kind needs a branch above
    // before a specification may name it.
    return py::none();
  }
  kwargs["disabled"] = false;
  kwargs["description"] = describe;
  kwargs["style"] = io::initial_style();
  kwargs["layout"] = io::layout_width(ns, "auto");
  return W(cls)(**kwargs);
}

// The name field and the inputs in the returned mapping are the very widgets placed in the form,
// so a caller keeps them and reads `value` when it needs what the user typed.
py::tuple train_panel(py::object self) {
  py::object name_field =
      W("Text")(py::arg("value") = self.attr("model_name"), py::arg("placeholder") = "Input name",
                py::arg("style") = io::initial_style(), py::arg("disabled") = false,
                py::arg("layout") = io::layout_width(ns, "65%"));
  py::object name_row =
      W("HBox")(io::list_of(W("Box")(io::list_of(html("Model name:")), py::arg("layout") = io::layout_width(ns, "155px")),
                            name_field),
                py::arg("layout") = io::layout_width(ns, "99%"));
  py::dict model_up_config;
  py::list labels, inputs;
  py::object items = self.attr("parameter_dict").attr("items")();
  // Label and input are appended in the same pass, so the nth label faces the nth input in the two
  // columns, in the order of parameter_dict.
  for (py::handle item : items) {
    py::object label = item[py::int_(0)];
    // This is Python's `label + ":"`, so a label that is not a string raises TypeError instead of
    // being converted. PyNumber_Add gives a new reference, or null with the error set, hence the
    // steal and the test.
    py::object text = py::reinterpret_steal<py::object>(PyNumber_Add(label.ptr(), py::str(":").ptr()));
    if (!text) throw py::error_already_set();
    // A label is the caller's text: escaped, so that it reads as the text it is.
    labels.append(html(io::escape_html(py::str(text).cast<std::string>())));
    // The call goes through the Python attribute, so a subclass that overrides widget_render is
    // honoured. The description is empty because the label has its own column.
    py::object input = self.attr("widget_render")(item[py::int_(1)], "");
    // The key is the raw label, neither escaped nor given a colon, so that later lookups by name
    // find the input.
    model_up_config[label] = input;
    inputs.append(input);
  }
  py::object grid = W("HBox")(io::list_of(W("VBox")(labels, py::arg("layout") = io::layout_width(ns, "155px")),
                                          W("VBox")(inputs, py::arg("layout") = io::layout_width(ns, "65%"))),
                              py::arg("layout") = io::layout_width(ns, "99%"));
  py::object card = io::with_class(
      W("Box")(io::list_of(name_row, ns["OmWidget"].attr("divider")(), grid),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "auto"}})),
      "inner-card");
  py::object content =
      W("Box")(io::list_of(html("<h4 style='margin: 10px 0px;'>Customize Model</h4>"), card),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "100%"}}));
  return py::make_tuple(content, name_field, model_up_config);
}

// A parameter's entry is a pair of specifications here, lower bound first, where train_panel
// expects a single one: [["BoundedIntText", [2, 0, 9]], ["BoundedIntText", [5, 0, 9]]] gives a Min
// input at 2 and a Max input at 5.
py::tuple tune_panel(py::object self, py::object model_sig) {
  py::object heading = html("<h4>Hyperparameter Configuration:</h4>");
  py::dict model_up_config, model_down_config;
  py::list rows;
  for (py::handle item : self.attr("parameter_dict").attr("items")()) {
    py::object label = item[py::int_(0)];
    py::object specs = item[py::int_(1)];
    // Index 1 is the upper bound and index 0 the lower, though the row shows Max before Min.
    py::object up = self.attr("widget_render")(specs[py::int_(1)], "Max:");
    model_up_config[label] = up;
    py::object down = self.attr("widget_render")(specs[py::int_(0)], "Min:");
    model_down_config[label] = down;
    std::string text = "<p>" + io::escape_html(py::str(label).cast<std::string>()) + ":</p>";
    rows.append(W("HBox")(io::list_of(W("Box")(io::list_of(html(text)), py::arg("layout") = io::layout_width(ns, "28%")),
                                      W("Box")(io::list_of(up), py::arg("layout") = io::layout_width(ns, "41%")),
                                      W("Box")(io::list_of(down), py::arg("layout") = io::layout_width(ns, "41%"))),
                          py::arg("layout") = box_layout({{"align_items", "center"}})));
  }
  // A model_sig of 1 asks for two layer-size fields and 2 for one; the default 0 adds none.
  const bool gaminet = io::equals_value(model_sig, py::int_(1));
  const bool reludnn = !gaminet && io::equals_value(model_sig, py::int_(2));
  py::list extra;
  if (gaminet) {
    extra.append(layer_sizes_field("[20, ]; [40, 40]; [100, 100]"));
    extra.append(layer_sizes_field("[20, ]; [40, 40]"));
    rows.append(labelled_row("32%", html("<p>Subnet1_size:</p>"), extra[0]));
    rows.append(labelled_row("32%", html("<p>Subnet2_size:</p>"), extra[1]));
  } else if (reludnn) {
    extra.append(layer_sizes_field("[20, ]; [40, 40]; [100, 100]"));
    rows.append(labelled_row("32%", html("<p>Layer_sizes:</p>"), extra[0]));
  }
  py::object range_box = io::with_class(W("VBox")(rows), "inner-card");
  py::object content =
      W("Box")(io::list_of(heading, range_box),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "50%"}}));
  // The result's length follows model_sig: three items for 0, five for 1 and four for 2. A caller
  // must unpack it according to the value it passed.
  py::list result = io::list_of(content, model_up_config, model_down_config);
  for (py::handle field : extra) result.append(field);
  return py::tuple(result);
}

}  // namespace

void define_model_parameter_panel(const py::module_& m) {
  io::PyClass(m, "ModelParameterPanel", "A model family's hyper-parameter form, for training or for tuning.")
      .def(
          "__init__",
          [](py::object self, py::object model_name, py::object parameter_dict) {
            self.attr("model_name") = model_name;
            // The dict is stored by reference, and the default one is created once, when the class
            // is defined, and shared by instances made without their own. The methods must
            // therefore not change it.
            self.attr("parameter_dict") = parameter_dict;
          },
          py::arg("model_name") = "", py::arg("parameter_dict") = py::dict())
      .def("widget_render", widget_render, py::arg("lis"), py::arg("describe"),
           "Return the widget that `lis` ([kind, arguments]) describes, with the description `describe`.")
      .def("train_panel", train_panel, "Return the family's training form as (form, name field, label -> input widget).")
      .def("tune_panel", tune_panel, py::arg("model_sig") = 0,
           "Return the family's tuning form as (form, label -> Max input, label -> Min input[, layer-size fields]).");
}

}  // namespace ombrix::trainerdeck
