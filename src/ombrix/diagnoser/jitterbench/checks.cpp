// What Robustness.fit settles before it asks a model anything or starts a thread: one model's test
// data, the names of its columns, the positions of the perturbed columns and the size of the
// noisy copies. The noise loop writes whole rows of the stacked copies and reads the test data at
// those positions, so every position must name a column of the data it reads, and the stack must
// be as large as the arithmetic that sizes it says.

#include <string>

#include "jitterbench.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::jitterbench {

namespace {

std::string shape_text(const py::array& a) { return py::str(a.attr("shape")).cast<std::string>(); }

py::array feature_matrix(py::handle test_x, const std::string& x_name) {
  if (!py::isinstance<py::array>(test_x))
    throw py::type_error(x_name + " must be a two-dimensional numpy array of test features, not " +
                         interop::type_name(test_x) + ".");
  py::array x = py::reinterpret_borrow<py::array>(test_x);
  if (x.ndim() != 2)
    throw py::type_error(x_name + " must be a two-dimensional numpy array of test features; its shape is " +
                         shape_text(x) + ".");
  // Numbers, or objects that may hold them: noise cannot be added to text, dates or records.
  const std::string numeric = "biufcO";
  if (numeric.find(x.dtype().kind()) == std::string::npos)
    throw py::type_error(x_name + " must hold numbers; its dtype is " + py::str(x.dtype()).cast<std::string>() + ".");
  if (x.shape(0) == 0) throw py::value_error(x_name + " holds no rows: there is nothing to perturb.");
  return x;
}

void require_labels(py::handle test_y, py::ssize_t rows, const std::string& x_name, const std::string& y_name) {
  py::tuple shape = ns["np"].attr("shape")(test_y);
  const std::string needed = ": one label per row is needed.";
  if (shape.empty())
    throw py::value_error(y_name + " is a single value for the " + std::to_string(rows) + " rows of " + x_name + needed);
  const auto labels = shape[0].cast<py::ssize_t>();
  if (labels != rows)
    throw py::value_error(y_name + " holds " + std::to_string(labels) + " labels for the " + std::to_string(rows) +
                          " rows of " + x_name + needed);
}

// "x0", "x1", ... for every column.
py::object default_names(py::ssize_t columns) {
  py::list names;
  for (py::ssize_t c = 0; c < columns; ++c) names.append("x" + std::to_string(c));
  return ns["np"].attr("array")(names);
}

py::array checked_names(const py::object& feature_names, py::ssize_t columns, const std::string& x_name) {
  py::array names = ns["np"].attr("asarray")(feature_names);
  if (names.ndim() != 1)
    throw py::value_error("feature_names must be a flat sequence of names, one per column of " + x_name +
                          "; its shape is " + shape_text(names) + ".");
  if (names.shape(0) != columns)
    throw py::value_error("feature_names holds " + std::to_string(names.shape(0)) + " names for the " +
                          std::to_string(columns) + " columns of " + x_name + ": one name per column is needed.");
  return names;
}

// The first position of each name of `change_col` among `names`, each a column of the data.
Positions positions_of(const py::object& change_col, const py::array& names) {
  py::object np = ns["np"];
  const py::object shape = names.attr("shape");
  if (!py::isinstance<py::iterable>(change_col))
    throw py::type_error("change_col must be a list of feature names, not " + interop::type_name(change_col) + ".");
  Positions pos;
  for (py::handle name : change_col) {
    // A comparison that broadcasts to another shape does not name one column.
    py::array equal = np.attr("asarray")(names.attr("__eq__")(name));
    py::array found = np.attr("flatnonzero")(equal);
    if (!py::object(equal.attr("shape")).equal(shape) || found.size() == 0)
      throw py::index_error(py::repr(name).cast<std::string>() + " is not one of feature_names.");
    pos.push_back(found.attr("item")(0).cast<std::int64_t>());
  }
  return pos;
}

py::ssize_t checked_round_size(const py::object& round_size) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(round_size.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error("round_size must be a whole number of rounds, not " + py::repr(round_size).cast<std::string>() +
                         ".");
  }
  int overflow = 0;
  const long long rounds = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && rounds < 1))
    throw py::value_error("round_size must be at least 1, got " + py::str(index).cast<std::string>() + ".");
  return overflow > 0 ? -1 : static_cast<py::ssize_t>(rounds);  // -1: too many to count
}

// The element type of the noisy copies: the test features' own when it holds every float64 (either
// byte order, long double, complex128, objects), else the type their sum with float64 noise has
// (float64; complex128 for complex64), so that integer, bool or float32 columns take the noise
// whole instead of truncated or rounded to their type, and score as the same values held as
// float64 do.
py::dtype copy_dtype(const py::array& x) {
  py::object np = ns["np"];
  const py::dtype own = x.dtype(), noise = py::dtype::of<double>();
  if (np.attr("can_cast")(noise, own).cast<bool>()) return own;
  return np.attr("result_type")(own, noise);
}

bool times(py::ssize_t a, py::ssize_t b, py::ssize_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Refuses a round count whose copies (and one round's draws) no array could hold: the stack's size
// is computed in fixed-width integers, which must not wrap round.
void require_copies_fit(const py::object& round_size, py::ssize_t rounds, const Plan& plan, const std::string& x_name) {
  py::ssize_t copies = 0, stacked = 0, values = 0, bytes = 0, draws = 0, draw_bytes = 0;
  const auto item = static_cast<py::ssize_t>(plan.copy_dtype.itemsize());
  const auto n_pos = static_cast<py::ssize_t>(plan.pos.size());
  const bool fits = rounds > 0 && times(kLevels, rounds, copies) && times(copies, plan.rows, stacked) &&
                    times(stacked, plan.cols, values) && times(values, item, bytes) && times(plan.rows, n_pos, draws) &&
                    times(draws, static_cast<py::ssize_t>(sizeof(double)), draw_bytes);
  if (!fits)
    throw py::value_error("round_size " + py::str(round_size).cast<std::string>() + " asks for 5 x round_size noisy " +
                          "copies of the " + std::to_string(plan.rows) + " x " + std::to_string(plan.cols) + " " +
                          x_name + ": more values than an array can hold.");
}

}  // namespace

Plan plan_fit(py::handle self, py::handle test_x, py::handle test_y, const py::object& feature_names,
              const std::string& model) {
  const std::string x_name = model.empty() ? "test_x" : "test_x[" + model + "]";
  const std::string y_name = model.empty() ? "test_y" : "test_y[" + model + "]";
  Plan plan;
  plan.test_x = feature_matrix(test_x, x_name);
  plan.test_y = py::reinterpret_borrow<py::object>(test_y);
  plan.rows = plan.test_x.shape(0);
  plan.cols = plan.test_x.shape(1);
  require_labels(test_y, plan.rows, x_name, y_name);

  py::object obj = py::reinterpret_borrow<py::object>(self);
  plan.feature_names = feature_names.is_none() ? default_names(plan.cols) : feature_names;
  const py::array names = checked_names(plan.feature_names, plan.cols, x_name);
  plan.change_col = obj.attr("change_col");
  if (py::isinstance<py::list>(plan.change_col) && py::len(plan.change_col) == 0)
    plan.change_col = py::list(plan.feature_names);
  plan.pos = positions_of(plan.change_col, names);
  for (std::int64_t p : plan.pos)  // what the lookup guarantees, checked where the writes depend on it
    if (p < 0 || p >= plan.cols) throw py::index_error("a perturbed column lies outside " + x_name + ".");

  plan.copy_dtype = copy_dtype(plan.test_x);
  py::object round_size = obj.attr("round_size");
  plan.round_size = checked_round_size(round_size);
  require_copies_fit(round_size, plan.round_size, plan, x_name);
  return plan;
}

std::pair<py::object, py::object> model_data(py::handle test_x, py::handle test_y, py::handle name) {
  if (!is_plain_dict(test_x))
    return {py::reinterpret_borrow<py::object>(test_x), py::reinterpret_borrow<py::object>(test_y)};
  const std::string model = py::repr(name).cast<std::string>();
  py::dict xs = py::reinterpret_borrow<py::dict>(test_x);
  if (!xs.contains(name)) {
    PyErr_SetObject(PyExc_KeyError, py::str("test_x holds no test features for the model " + model + ".").ptr());
    throw py::error_already_set();
  }
  if (!py::isinstance<py::dict>(test_y))
    throw py::index_error("test_x is a dictionary of each model's test features, so test_y must be a dictionary "
                          "of each model's labels, not " + interop::type_name(test_y) + ".");
  py::dict ys = py::reinterpret_borrow<py::dict>(test_y);
  if (!ys.contains(name)) {
    PyErr_SetObject(PyExc_KeyError, py::str("test_y holds no labels for the model " + model + ".").ptr());
    throw py::error_already_set();
  }
  return {xs[name], ys[name]};
}

}  // namespace ombrix::jitterbench
