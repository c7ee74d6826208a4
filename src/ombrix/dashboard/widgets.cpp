// ombrix.dashboard.widgets: the HTML building blocks every panel uses (spacers, a divider and
// striped tables of a data frame), each returned as a new `widgets.HTML`.

#include <string>

#include "ombrix/interop/html.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace py = pybind11;
using ombrix::interop::escape_html;
using ombrix::interop::format_text;
using ombrix::interop::truthy;

namespace {

// Assembles HTML as plain strings and wraps each finished string in an ipywidgets HTML widget.
// Both table builders turn an empty frame into a placeholder, escape their header labels, convert
// the frame to Python rows and pass both to one shared function, which picks the classes of each
// row and formats each cell. The spacers accept a length only after checking its syntax, because
// it is written into a style attribute. The builders find ipywidgets through this namespace, so
// the module's initialisation must bind and fill it before a builder runs.
ombrix::interop::Namespace ns;

// The three pieces balance only when joined in order: this one leaves the header row open for the
// `th` cells, the middle one closes it and opens the body, and the last closes body and table.
constexpr const char* kTableOpen =
    "\n        <table class='otable striped'>\n            <thead class='othead'>\n"
    "                <tr class='otr'>\n                    ";
constexpr const char* kTableMiddle =
    "\n                </tr>\n            </thead>\n\n            <tbody class='otbody'>\n                ";
constexpr const char* kTableClose = "\n            </tbody>\n        </table>\n        ";

// Refuses anything but an exact str or None, naming the argument.
void require_text(py::handle value, const char* argument) {
  if (value.is_none() || PyUnicode_CheckExact(value.ptr())) return;
  throw py::type_error(std::string("argument \"") + argument + "\" must be str or None, not " +
                       ombrix::interop::type_name(value));
}

std::string cell_text(py::handle value) {
  // Floats are rounded to six decimals, so 0.12345678 shows as 0.123457. The check also accepts
  // subclasses of float such as NumPy's float64; integers and text pass unrounded.
  if (PyFloat_Check(value.ptr())) return escape_html(format_text(ns.builtin("round")(value, 6)));
  return escape_html(format_text(value));
}

std::string row_classes(std::size_t idx, py::handle hightlight_row, py::handle exclude_list) {
  std::string classes = "otr";
  // `hightlight_row` counts from 1 while `idx` counts from 0, so the value 1 marks the first row.
  // None equals no integer and marks nothing.
  py::int_ position(idx + 1);
  int same = PyObject_RichCompareBool(position.ptr(), hightlight_row.ptr(), Py_EQ);
  // The comparison runs Python code and returns -1 with an exception set when that fails; the
  // exception has to be passed on before `same` is used as a flag.
  if (same < 0) throw py::error_already_set();
  if (same) classes += " hightlight";
  // Unlike the highlight, `exclude_list` is indexed from 0: its first entry greys the first row.
  // The truth test comes first so that None never reaches `py::len`, and rows beyond a shorter
  // list stay ungreyed. A row can be highlighted and grey at once.
  if (truthy(exclude_list) && idx < py::len(exclude_list) && truthy(exclude_list[py::int_(idx)]))
    classes += " grey";
  return classes;
}

// The table markup shared by both table builders.
py::object table_html(const std::string& headers, py::handle rows, py::handle hightlight_row,
                      py::handle exclude_list) {
  std::string trows;
  std::size_t idx = 0;
  for (py::handle row : rows) {
    trows += "<tr class='" + row_classes(idx, hightlight_row, exclude_list) + "'>";
    for (py::handle value : row) trows += "<td class='otd'>" + cell_text(value) + "</td>";
    trows += "</tr>";
    ++idx;
  }
  // `headers` goes in as finished markup, so callers must escape the labels themselves; cell
  // values were escaped in cell_text.
  std::string value = kTableOpen + headers + kTableMiddle + trows + kTableClose;
  return ns["widgets"].attr("HTML")(value);
}

// pandas calls a frame empty when either axis has length zero, so columns without rows also end up
// here.
py::object empty_table() { return ns["widgets"].attr("HTML")("<p>None</p>"); }

// "0", or a number with a CSS unit: "5px", "1.5em", "-2px", ".5rem", "50%".
bool css_length(const std::string& text) {
  static constexpr const char* kUnits[] = {"px", "%",  "em", "rem", "ex",   "ch", "vh", "vw",
                                           "vmin", "vmax", "pt", "pc", "cm", "mm", "in"};
  // The bounds check lets the scan ask about the position just past the end, which counts as no
  // digit.
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // One leading minus is skipped; a plus sign is not accepted. For "-2px" the scan starts at 1,
  // reads the 2 and leaves "px" as the unit.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t start = i;
  bool nonzero = false;
  while (digit(i)) nonzero |= text[i++] != '0';
  const bool whole = i > start;
  if (i < text.size() && text[i] == '.') {
    // A point needs a digit after it, so "5." is refused, while ".5rem" passes without a whole
    // part.
    if (!digit(++i)) return false;
    while (digit(i)) nonzero |= text[i++] != '0';
  } else if (!whole) {
    // Neither digits nor a point: "", "-" and "px" end here.
    return false;
  }
  const std::string unit = text.substr(i);
  // Only zero may go without a unit: "0" and "0.0" pass, "5" does not.
  if (unit.empty()) return !nonzero;
  // The whole remainder must equal a unit, in lower case and without blanks, so "10PX", "5 px" and
  // "5px;" are refused.
  for (const char* known : kUnits)
    if (unit == known) return true;
  return false;
}

// The spacer's length goes into a style attribute, so only a CSS length is taken. None is the
// one exception: callers pass it for "no length", and "margin-top: None" is a declaration the
// browser drops, so it carries no markup.
py::object margin(const char* side, py::handle val) {
  if (!val.is_none() && !PyUnicode_CheckExact(val.ptr()))
    throw py::type_error("argument \"val\" must be str or None, not " + ombrix::interop::type_name(val));
  const std::string length = val.is_none() ? "None" : val.cast<std::string>();
  if (!val.is_none() && !css_length(length))
    throw py::value_error("argument \"val\" must be a CSS length such as \"10px\", \"1.5em\", \"50%\" or \"0\", not " +
                          py::repr(val).cast<std::string>());
  // The length is inserted unescaped, which relies on the check above: an accepted length holds
  // just a sign, digits, a point and a known unit, none of which can close the quoted attribute.
  return ns["widgets"].attr("HTML")(std::string("<div style='margin-") + side + ": " + length + "'></div>");
}

}  // namespace

PYBIND11_MODULE(widgets, m) {
  m.doc() = "HTML building blocks of the dashboard: spacers, a divider and striped tables.";
  ns.bind(m);
  ns.import_as("ipywidgets", "widgets");
  ns.import_as("pandas", "pd");
  ns.import_from("decimal", {"Decimal"});

  ombrix::interop::def_function(m, "ConfigureButton", [] {}, "Do nothing and return None; kept for the panels that name it.");

  // Static methods let callers use the class without an instance, as the comparison tabs do with
  // `ns["OmWidget"].attr("margin_top")("5px")`.
  ombrix::interop::PyClass(m, "OmWidget", "Static builders of the dashboard's HTML widgets.")
      .def_static(
          "margin_top", [](py::object val) { return margin("top", val); }, py::arg("val"),
          "Return a vertical spacer of the CSS length `val` (a str, or None for none) as a new `widgets.HTML`.")
      .def_static(
          "margin_right", [](py::object val) { return margin("right", val); }, py::arg("val"),
          "Return a horizontal spacer of the CSS length `val` (a str, or None for none) as a new `widgets.HTML`.")
      .def_static(
          "divider", [] { return ns["widgets"].attr("HTML")("<div class='divider'></div>"); },
          "Return a thin separator line as a new `widgets.HTML`.")
      .def_static(
          "table_without_row_number",
          [](py::object df, py::object prefix, py::object hightlight_row, py::object exclude_list) {
            // Checked ahead of the empty test, so a wrong `prefix` raises TypeError even for an
            // empty frame.
            require_text(prefix, "prefix");
            if (truthy(df.attr("empty"))) return empty_table();
            const std::string lead = format_text(prefix);
            std::string headers;
            for (py::handle label : df.attr("columns"))
              headers += "<th class='oth'>" + escape_html(lead + format_text(label)) + "</th>";
            // `values` is one array with a common type: an integer column beside a float column
            // turns into floats, so 3 reaches the cells as 3.0.
            return table_html(headers, df.attr("values").attr("tolist")(), hightlight_row, exclude_list);
          },
          py::arg("df"), py::arg("prefix") = py::none(), py::arg("hightlight_row") = py::none(),
          py::arg("exclude_list") = py::none(),
          "Return the DataFrame `df` as a striped table without its index, in a new `widgets.HTML`.\n\n"
          "Every header starts with the text of `prefix` (a str or None). Row number `hightlight_row` (an int, "
          "from 1) is highlighted and the rows flagged in `exclude_list` are greyed.")
      .def_static(
          "table",
          [](py::object df, py::object hightlight_row, py::object exclude_list) {
            if (truthy(df.attr("empty"))) return empty_table();
            // The blank header stands above the index, which `to_records` puts first in each row;
            // without it the labels would sit one column too far left.
            std::string headers = "<th class='oth'></th>";
            for (py::handle label : df.attr("columns"))
              headers += "<th class='oth'>" + escape_html(format_text(label)) + "</th>";
            // Records keep a type per column, so integers stay integers beside floats here.
            // `tolist` yields tuples instead of lists, which table_html iterates just the same.
            return table_html(headers, df.attr("to_records")().attr("tolist")(), hightlight_row, exclude_list);
          },
          py::arg("df"), py::arg("hightlight_row") = py::none(), py::arg("exclude_list") = py::none(),
          "Return the DataFrame `df` as a striped table, its index as first column, in a new `widgets.HTML`.\n\n"
          "Row number `hightlight_row` (an int, from 1) is highlighted and the rows flagged in `exclude_list` "
          "are greyed.");
}
