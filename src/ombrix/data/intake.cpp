// ombrix.data.intake: the built-in data sets (downloaded, fetched or generated on demand) and
// `Intake`, a reader of a feature matrix and a target from a CSV or NPY file.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace py = pybind11;
using ombrix::interop::columns_at;
using ombrix::interop::slice_from;
using ombrix::interop::truthy;
using ombrix::interop::type_name;

namespace {

ombrix::interop::Namespace ns;

constexpr const char* kBikeSharingUrl =
    "https://archive.ics.uci.edu/ml/machine-learning-databases/00275/Bike-Sharing-Dataset.zip";
// The file name holds blanks; they are encoded before the download.
constexpr const char* kTaiwanCreditUrl =
    "https://archive.ics.uci.edu/ml/machine-learning-databases/00350/default of credit card clients.xls";
// Seconds a download may wait on the network before it fails.
constexpr double kDownloadTimeout = 60.0;

constexpr const char* kWorkbook = "default%20of%20credit%20card%20clients.xls";
const std::vector<const char*> kPaymentList = {"BILL_AMT1", "BILL_AMT2", "BILL_AMT3", "BILL_AMT4",
                                               "BILL_AMT5", "BILL_AMT6", "PAY_AMT1",  "PAY_AMT2",
                                               "PAY_AMT3",  "PAY_AMT4",  "PAY_AMT5",  "PAY_AMT6"};
const std::vector<const char*> kPayStatus = {"PAY_0", "PAY_2", "PAY_3", "PAY_4", "PAY_5", "PAY_6"};
const std::vector<const char*> kCappedAtQuantile = {"AveRooms", "AveBedrms", "Population", "AveOccup"};

py::list text_list(const std::vector<const char*>& names) {
  py::list out;
  for (const char* name : names) out.append(name);
  return out;
}

/// `frame.drop(labels, axis=1)`.
py::object drop_columns(const py::object& frame, const py::list& labels) {
  return frame.attr("drop")(labels, py::arg("axis") = 1);
}

/// `frame.loc[frame[column] <op> bound, column] = 0`, with `op` one of Python's rich comparisons.
void zero_where(const py::object& frame, const char* column, int op, int bound) {
  py::object values = frame[column];
  py::int_ limit(bound);
  py::object mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(values.ptr(), limit.ptr(), op));
  if (!mask) throw py::error_already_set();
  frame.attr("loc")[py::make_tuple(mask, column)] = 0;
}

/// A frame of the feature array `x` with the target `y` as one more column on the right.
py::object frame_with_target(const py::object& x, const py::object& y, const py::list& columns) {
  py::object values =
      ns["np"].attr("concatenate")(py::make_tuple(x, y.attr("reshape")(-1, 1)), py::arg("axis") = 1);
  return ns["pd"].attr("DataFrame")(values, py::arg("columns") = columns);
}

/// Runs `body` with the socket default time-out set to `timeout`, restoring the old one after.
void with_socket_timeout(const py::object& timeout, const std::function<void()>& body) {
  py::module_ socket = py::module_::import("socket");
  py::object previous = socket.attr("getdefaulttimeout")();
  socket.attr("setdefaulttimeout")(timeout);
  try {
    body();
  } catch (...) {
    socket.attr("setdefaulttimeout")(previous);
    throw;
  }
  socket.attr("setdefaulttimeout")(previous);
}

/// The first position of `label` in `labels`; IndexError when it is not there.
py::ssize_t first_position(const py::list& labels, const char* label) {
  py::str wanted(label);
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(labels.size()); ++i)
    if (py::object(labels[i]).equal(wanted)) return i;
  throw py::index_error(std::string("no column labelled '") + label + "'");
}

py::object bike_sharing() {
  py::object urlopen = ns["urllib"].attr("request").attr("urlopen");
  py::object resp = urlopen(ns["BIKE_SHARING_URL"], py::arg("timeout") = ns["DOWNLOAD_TIMEOUT"]);
  py::object archive = ns["ZipFile"](ns["BytesIO"](resp.attr("read")()));
  py::object member = archive.attr("open")("hour.csv");
  py::object data = ns["pd"].attr("read_csv")(ns["TextIOWrapper"](member, py::arg("encoding") = "utf-8"));
  return drop_columns(data, text_list({"instant", "dteday", "casual", "registered"}));
}

py::object taiwan_credit() {
  py::object np = ns["np"];
  py::object url = ns["TAIWAN_CREDIT_URL"].attr("replace")(" ", "%20");
  with_socket_timeout(ns["DOWNLOAD_TIMEOUT"], [&] { ns["od"].attr("download")(url); });
  py::object data = ns["pd"].attr("read_excel")(kWorkbook);

  // The sheet's first row holds the labels; the header row above it is a placeholder.
  data.attr("columns") = data.attr("iloc")[py::int_(0)].attr("tolist")();
  data = data.attr("iloc")[slice_from(1)].attr("reset_index")(py::arg("drop") = true);
  data = data.attr("astype")(np.attr("float32"));

  // Signed logarithm of the amounts: sign(v) * log10(|v| + 1).
  py::list payment_list = text_list(kPaymentList);
  py::object amounts = data[payment_list];
  py::object logged = np.attr("sign")(amounts) * np.attr("log10")(np.attr("abs")(amounts) + py::int_(1));
  ombrix::interop::set_columns_at(data.attr("loc"), payment_list, logged);

  zero_where(data, "EDUCATION", Py_GE, 4);
  zero_where(data, "MARRIAGE", Py_GE, 3);
  for (const char* pay : kPayStatus) zero_where(data, pay, Py_EQ, -2);

  py::list new_col = data.attr("columns").attr("tolist")();
  new_col[first_position(new_col, "PAY_0")] = "PAY_1";
  new_col[first_position(new_col, "default payment next month")] = "FlagDefault";
  data.attr("columns") = new_col;
  return drop_columns(data, text_list({"ID"}));
}

py::object fetched(const char* fetcher) {
  py::object bunch = ns[fetcher]();
  // A new list: the fetcher's own lists stay as they are.
  py::list columns;
  for (py::handle name : bunch["feature_names"]) columns.append(name);
  for (py::handle name : bunch["target_names"]) columns.append(name);
  return frame_with_target(bunch["data"], bunch["target"], columns);
}

py::object california_trim1() {
  py::object data = fetched("fetch_california_housing");
  data["AveOccup"] = data["AveOccup"].attr("clip")(py::arg("upper") = 5);
  return data;
}

py::object california_trim2() {
  py::object data = fetched("fetch_california_housing");
  for (const char* col : kCappedAtQuantile) {
    py::object cap = ns["np"].attr("quantile")(data[col].attr("values"), 0.98, py::arg("method") = "nearest");
    data[col] = data[col].attr("clip")(py::arg("upper") = cap);
  }
  return data;
}

/// A generated set: "X0", "X1", ... for the features, then "target".
py::object generated(const char* generator, const py::kwargs& settings) {
  py::tuple xy = ns[generator](**settings);
  py::ssize_t n_features = xy[0].attr("shape")[py::int_(1)].cast<py::ssize_t>();
  py::list col;
  for (py::ssize_t i = 0; i < n_features; ++i) col.append("X" + std::to_string(i));
  col.append("target");
  return frame_with_target(xy[0], xy[1], col);
}

py::kwargs generator_settings(bool with_features) {
  py::kwargs settings;
  settings["n_samples"] = 2000;
  if (with_features) settings["n_features"] = 10;
  settings["noise"] = 0.1;
  settings["random_state"] = 0;
  return settings;
}

struct BuiltIn {
  const char* name;
  std::function<py::object()> load;
};

// Tested in this order; the first equal name decides.
const std::vector<BuiltIn>& built_ins() {
  static const std::vector<BuiltIn> table = {
      {"BikeSharing", bike_sharing},
      {"TaiwanCredit", taiwan_credit},
      {"Covertype", [] { return fetched("fetch_covtype"); }},
      {"CaliforniaHousing_raw", [] { return fetched("fetch_california_housing"); }},
      {"CaliforniaHousing_trim1", california_trim1},
      {"CaliforniaHousing_trim2", california_trim2},
      {"Friedman", [] { return generated("make_friedman1", generator_settings(true)); }},
      {"CoCircles", [] { return generated("make_circles", generator_settings(false)); }},
  };
  return table;
}

py::object load_online_data(const py::object& dataset) {
  for (const BuiltIn& set : built_ins())
    if (dataset.equal(py::str(set.name))) return set.load();
  return py::none();
}

// ------------------------------------------------------------------------------------ Intake

std::string repr_text(py::handle value) { return py::repr(value).cast<std::string>(); }

/// Refuses a path that names an existing entry other than a regular file: a directory fails late
/// in the reader, and a named pipe or a device would block the reader for ever, waiting on a
/// writer. Paths that do not exist and readable objects go to the reader unchanged.
void require_regular_file(const py::object& file_path) {
  py::module_ os = py::module_::import("os");
  py::object path, status;
  try {
    path = os.attr("fspath")(file_path);
    status = os.attr("stat")(path);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_TypeError) || e.matches(PyExc_OSError)) return;
    throw;
  }
  py::module_ stat = py::module_::import("stat");
  py::object mode = status.attr("st_mode");
  if (truthy(stat.attr("S_ISREG")(mode))) return;
  const char* kind = truthy(stat.attr("S_ISDIR")(mode))    ? "a directory"
                     : truthy(stat.attr("S_ISFIFO")(mode)) ? "a named pipe"
                                                           : "a device or socket";
  throw py::value_error("Intake reads regular files only; " + repr_text(file_path) + " is " + kind + ".");
}

/// The positions of the setting `name`, each resolved to 0 .. n_columns - 1 (negative positions
/// count from the end). TypeError for anything but a sequence of integers, IndexError naming the
/// position that lies outside the table.
std::vector<py::ssize_t> resolved_positions(const py::object& positions, const char* name, py::ssize_t n_columns) {
  if (!PySequence_Check(positions.ptr()) || py::isinstance<py::str>(positions) || py::isinstance<py::bytes>(positions))
    throw py::type_error(std::string(name) + " must be a list of column positions, not " + type_name(positions) + ".");
  std::vector<py::ssize_t> resolved;
  for (py::handle item : positions) {
    PyObject* raw = PyNumber_Index(item.ptr());
    if (!raw) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " holds " + repr_text(item) + ", which is not a column position.");
    }
    py::int_ index = py::reinterpret_steal<py::int_>(raw);
    // Clipped to the range of py::ssize_t: a position too large for it still lies outside.
    py::ssize_t position = PyNumber_AsSsize_t(index.ptr(), nullptr);
    if (position < -n_columns || position >= n_columns)
      throw py::index_error(std::string(name) + " position " + py::str(index).cast<std::string>() + " lies outside the " +
                            std::to_string(n_columns) + " columns of the table (0 to " +
                            std::to_string(n_columns - 1) + ", or -" + std::to_string(n_columns) + " to -1).");
    resolved.push_back(position < 0 ? position + n_columns : position);
  }
  return resolved;
}

py::list list_of_positions(const std::vector<py::ssize_t>& positions) {
  py::list out;
  for (py::ssize_t position : positions) out.append(position);
  return out;
}

struct Positions {
  py::list target, feature;
};

/// The target and feature positions for a table of `n_columns` columns, resolved. When None,
/// `target_col` becomes the last column and `feature_col` every other column, kept on the
/// object. A column may not be both a target and a feature.
Positions load_positions(const py::object& self, py::ssize_t n_columns) {
  if (n_columns == 0) throw py::value_error("The table read has no columns.");
  py::object target_col = self.attr("target_col");
  if (target_col.is_none()) target_col = list_of_positions({n_columns - 1});
  std::vector<py::ssize_t> target = resolved_positions(target_col, "target_col", n_columns);
  py::object feature_col = self.attr("feature_col");
  if (feature_col.is_none()) {
    std::vector<py::ssize_t> rest;
    for (py::ssize_t i = 0; i < n_columns; ++i)
      if (std::find(target.begin(), target.end(), i) == target.end()) rest.push_back(i);
    feature_col = list_of_positions(rest);
  }
  std::vector<py::ssize_t> feature = resolved_positions(feature_col, "feature_col", n_columns);
  for (py::ssize_t position : feature)
    if (std::find(target.begin(), target.end(), position) != target.end())
      throw py::value_error("Column position " + std::to_string(position) +
                            " is both a target (target_col) and a feature (feature_col).");
  self.attr("target_col") = target_col;
  self.attr("feature_col") = feature_col;
  return {list_of_positions(target), list_of_positions(feature)};
}

py::ssize_t column_count(const py::object& data) { return data.attr("shape")[py::int_(1)].cast<py::ssize_t>(); }

/// Refuses what `np.load` gave unless it is one plain two-dimensional array.
void require_table(const py::object& data) {
  if (!py::isinstance(data, ns["np"].attr("ndarray"))) {
    if (py::hasattr(data, "close")) data.attr("close")();
    throw py::value_error("The NPY file holds no single array (" + type_name(data) +
                          "); Intake needs a two-dimensional array, rows by columns.");
  }
  py::object fields = data.attr("dtype").attr("names");
  if (!fields.is_none())
    throw py::value_error("The NPY file holds a structured array (fields " + repr_text(fields) +
                          "); Intake needs a plain two-dimensional array, rows by columns.");
  int ndim = data.attr("ndim").cast<int>();
  if (ndim != 2)
    throw py::value_error("The NPY file holds a " + std::to_string(ndim) + "-dimensional array of shape " +
                          repr_text(data.attr("shape")) + "; Intake needs a two-dimensional array, rows by columns.");
}

void intake_init(py::object self, py::object file_path, py::object file_type, py::object feature_col,
                 py::object target_col, py::object index_col, py::object header, py::object sep) {
  self.attr("file_path") = file_path;
  self.attr("file_type") = file_type;
  self.attr("feature_col") = feature_col;
  self.attr("target_col") = target_col;
  self.attr("index_col") = index_col;
  self.attr("header") = header;
  self.attr("sep") = sep;
  if (file_type.equal(py::str("csv")))
    self.attr("load") = self.attr("load_csv");
  else if (file_type.equal(py::str("npy")))
    self.attr("load") = self.attr("load_npy");
  else
    throw py::value_error("Non-supported file type");
}

py::tuple load_csv(py::object self) {
  require_regular_file(self.attr("file_path"));
  py::object data = ns["pd"].attr("read_csv")(self.attr("file_path"), py::arg("index_col") = self.attr("index_col"),
                                              py::arg("header") = self.attr("header"),
                                              py::arg("sep") = self.attr("sep"));
  Positions positions = load_positions(self, column_count(data));
  py::object y = columns_at(data.attr("iloc"), positions.target).attr("values");
  py::object x = columns_at(data.attr("iloc"), positions.feature).attr("values");
  return py::make_tuple(x, y, data.attr("columns").attr("tolist")());
}

py::tuple load_npy(py::object self) {
  require_regular_file(self.attr("file_path"));
  py::object data = ns["np"].attr("load")(self.attr("file_path"));
  require_table(data);
  Positions positions = load_positions(self, column_count(data));
  py::object y = columns_at(data, positions.target);
  py::object x = columns_at(data, positions.feature);
  return py::make_tuple(x, y);
}

}  // namespace

PYBIND11_MODULE(intake, m) {
  m.doc() = "The built-in data sets and a reader of CSV and NPY files.";
  ns.bind(m);
  ns.import_as("numpy", "np");
  ns.import_as("pandas", "pd");
  ns.import_as("opendatasets", "od");
  ns.import_from("zipfile", {"ZipFile"});
  // `import urllib.request`: the package is bound with its request module loaded.
  py::module_::import("urllib.request");
  ns.import_as("urllib", "urllib");
  ns.import_from("io", {"StringIO", "BytesIO", "TextIOWrapper"});
  ns.import_from("sklearn.datasets", {"make_friedman1", "make_circles", "fetch_covtype", "fetch_california_housing"});

  ombrix::interop::PyClass(m, "Intake", "Reads a feature matrix and a target from a CSV or NPY file.")
      .def("__init__", &intake_init, py::arg("file_path"), py::arg("file_type") = "csv",
           py::arg("feature_col") = py::none(), py::arg("target_col") = py::none(),
           py::arg("index_col") = py::none(), py::arg("header") = 0, py::arg("sep") = ",",
           "Keep the settings and bind `load` to the reader of `file_type` (\"csv\" or \"npy\").\n\n"
           "Column positions are lists counting from 0 (negative ones from the end); `target_col` None is the "
           "last column, `feature_col` None every other. No column may be both.")
      .def("load_csv", &load_csv,
           "Read the CSV file `file_path` with pandas and return the tuple (x, y, columns).\n\n"
           "`columns` lists every label of the table read.")
      .def("load_npy", &load_npy, "Read the two-dimensional array in the NPY file `file_path` and return (x, y).");

  ombrix::interop::def_function(
      m, "load_online_data", &load_online_data, py::arg("dataset") = "",
      "Return the built-in data set `dataset` as a DataFrame, its target as last column.\n\n"
      "`dataset` is \"BikeSharing\", \"TaiwanCredit\", \"Covertype\", \"CaliforniaHousing_raw\", "
      "\"CaliforniaHousing_trim1\", \"CaliforniaHousing_trim2\", \"Friedman\" or \"CoCircles\"; any other "
      "name gives None.");

  // Settings of the downloads, read at each call.
  ns.set("BIKE_SHARING_URL", py::str(kBikeSharingUrl));
  ns.set("TAIWAN_CREDIT_URL", py::str(kTaiwanCreditUrl));
  ns.set("DOWNLOAD_TIMEOUT", py::float_(kDownloadTimeout));
}
