#include "ombrix/interop/native_function.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>
#include <structmember.h>

namespace ombrix::interop {

namespace {

// A pybind11 function is a builtin: `inspect` reads only a text signature from it, which pybind11
// does not write and which could hold literal defaults only, and a builtin cannot carry
// `__signature__`. This object can: its attributes live in its own `__dict__`, and a call goes
// straight on to the pybind11 function.
struct NativeFunction {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* target;
  PyObject* dict;
  PyObject* weakrefs;
};

NativeFunction* as_native(PyObject* self) { return reinterpret_cast<NativeFunction*>(self); }

// ---- What a profiler sees ----
//
// The interpreter tells a profiler of a call into C only when the object it calls is itself a
// builtin function; it calls this object instead, and this object calls the pybind11 function
// (a builtin) from C, which nobody reports. So the events the interpreter would send for the
// pybind11 function are sent for it, with it as their argument: cProfile then books the time
// inside under the native function's name, and not as its caller's own time.

#if PY_VERSION_HEX < 0x030C0000
// On 3.11 a profiler installs a C function in the thread state (`sys.setprofile`, cProfile).

// One event for `target`, as the interpreter sends it: not from inside the profiler itself, and
// with the profiler's own tracing switched off while it runs. -1 when the profiler failed.
int send(PyThreadState* state, PyFrameObject* frame, int what, PyObject* target) {
  if (state->c_profilefunc == nullptr || state->tracing) return 0;
  PyThreadState_EnterTracing(state);
  const int result = state->c_profilefunc(state->c_profileobj, frame, what, target);
  PyThreadState_LeaveTracing(state);
  return result;
}

PyObject* profiled_call(PyObject* target, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  PyThreadState* state = PyThreadState_Get();
  PyFrameObject* frame = PyEval_GetFrame();  // the Python code making the call
  if (state->c_profilefunc == nullptr || state->tracing || !state->cframe->use_tracing || frame == nullptr)
    return PyObject_Vectorcall(target, args, nargsf, kwnames);
  if (send(state, frame, PyTrace_C_CALL, target) != 0) return nullptr;
  PyObject* result = PyObject_Vectorcall(target, args, nargsf, kwnames);
  if (result == nullptr) {
    // The error the call raised is kept, unless the profiler raises one of its own.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (send(state, frame, PyTrace_C_EXCEPTION, target) == 0) {
      PyErr_Restore(type, value, traceback);
    } else {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
    }
    return nullptr;
  }
  if (send(state, frame, PyTrace_C_RETURN, target) != 0) Py_CLEAR(result);
  return result;
}
#else
// From 3.12 cProfile listens through `sys.monitoring`, and `sys.setprofile` is served from the same
// events, which C code cannot send before 3.13. The interpreter sends them itself when bytecode
// calls a builtin: so while a profiler listens, the pybind11 function is called from a one-line
// Python function, the relay, made once per module. A profile lists the relay as its own entry,
// `<module.native_function>:1(__call__)`, between the caller and the native function; a
// traceback does not show it. Without a profiler the call goes straight on, as before.

struct Relay {
  PyObject* get_tool = nullptr;     // sys.monitoring.get_tool
  PyObject* profiler_id = nullptr;  // sys.monitoring.PROFILER_ID
  PyObject* call = nullptr;         // the relay function
  PyObject* code = nullptr;         // its code, which marks its traceback entry
};
Relay relay;  // kept for the life of the process, like the type

void make_relay(const py::object& module_name) {
  if (relay.call != nullptr) return;
  py::object monitoring = py::module_::import("sys").attr("monitoring");
  const std::string file = "<" + module_name.cast<std::string>() + ".native_function>";
  py::object code = py::reinterpret_steal<py::object>(Py_CompileString(
      "def __call__(target, /, *args, **kwargs):\n    return target(*args, **kwargs)\n", file.c_str(),
      Py_file_input));
  if (!code) throw py::error_already_set();
  py::dict scope;
  scope["__name__"] = module_name;
  scope["__builtins__"] = py::module_::import("builtins");
  py::object done = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), scope.ptr(), scope.ptr()));
  if (!done) throw py::error_already_set();
  py::object call = scope["__call__"];
  relay.code = py::object(call.attr("__code__")).release().ptr();
  relay.get_tool = py::object(monitoring.attr("get_tool")).release().ptr();
  relay.profiler_id = py::object(monitoring.attr("PROFILER_ID")).release().ptr();
  relay.call = call.release().ptr();
}

// 1 when a profiler would hear of the call, 0 when none listens (or it is running its own
// callback, which the interpreter reports to nobody), -1 on an error.
int listened(PyThreadState* state) {
  if (state->tracing) return 0;
  if (state->c_profilefunc != nullptr) return 1;
  PyObject* tool = PyObject_CallOneArg(relay.get_tool, relay.profiler_id);
  if (tool == nullptr) return -1;
  const int found = tool != Py_None;
  Py_DECREF(tool);
  return found;
}

PyObject* relayed(PyObject* target, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t given = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
  std::vector<PyObject*> with_target(static_cast<std::size_t>(given) + 1);
  with_target[0] = target;
  std::copy(args, args + given, with_target.begin() + 1);
  PyObject* result = PyObject_Vectorcall(relay.call, with_target.data(), static_cast<std::size_t>(nargs) + 1, kwnames);
  if (result != nullptr) return result;
  // The relay's own traceback entry, the first, is dropped: the error reads as without a profiler.
  PyObject* error = PyErr_GetRaisedException();
  PyObject* traceback = PyException_GetTraceback(error);
  if (traceback != nullptr) {
    PyTracebackObject* entry = reinterpret_cast<PyTracebackObject*>(traceback);
    PyCodeObject* code = PyFrame_GetCode(entry->tb_frame);
    if (reinterpret_cast<PyObject*>(code) == relay.code)
      PyException_SetTraceback(error, entry->tb_next == nullptr ? Py_None : reinterpret_cast<PyObject*>(entry->tb_next));
    Py_DECREF(code);
    Py_DECREF(traceback);
  }
  PyErr_SetRaisedException(error);
  return nullptr;
}

PyObject* profiled_call(PyObject* target, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  switch (listened(PyThreadState_Get())) {
    case 0:
      return PyObject_Vectorcall(target, args, nargsf, kwnames);
    case 1:
      return relayed(target, args, nargsf, kwnames);
    default:
      return nullptr;
  }
}
#endif

PyObject* forward(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return profiled_call(as_native(self)->target, args, nargsf, kwnames);
}

// As a Python function: bound to an instance, itself when read from the class.
PyObject* bind(PyObject* self, PyObject* instance, PyObject*) {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_native(self)->target);
  Py_VISIT(as_native(self)->dict);
  return 0;
}

int clear(PyObject* self) {
  Py_CLEAR(as_native(self)->target);
  Py_CLEAR(as_native(self)->dict);
  return 0;
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (as_native(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* qualname(PyObject* self) { return PyObject_GetAttrString(self, "__qualname__"); }

PyObject* repr(PyObject* self) {
  PyObject* name = qualname(self);
  if (name == nullptr) return nullptr;
  PyObject* text = PyUnicode_FromFormat("<native function %S>", name);
  Py_DECREF(name);
  return text;
}

// Pickled by reference, as functions are: `__module__` and `__qualname__` find it again.
PyObject* reduce(PyObject* self, PyObject*) { return qualname(self); }

PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(NativeFunction, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(NativeFunction, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(NativeFunction, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef getset[] = {{"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
                        {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef methods[] = {{"__reduce__", reduce, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

template <typename F>
void* slot(F f) {
  return reinterpret_cast<void*>(f);
}

PyType_Slot slots[] = {{Py_tp_call, slot(PyVectorcall_Call)},
                       {Py_tp_descr_get, slot(bind)},
                       {Py_tp_repr, slot(repr)},
                       {Py_tp_traverse, slot(traverse)},
                       {Py_tp_clear, slot(clear)},
                       {Py_tp_dealloc, slot(dealloc)},
                       {Py_tp_members, members},
                       {Py_tp_getset, getset},
                       {Py_tp_methods, methods},
                       {0, nullptr}};

// The type, made once by each module that links this library and named in it, so that tools
// which look for a function's file through its type find the module's. Held for the life of the
// process, like the functions made with it; the PyType_Spec and the name it points to must outlive the type.
PyTypeObject* native_type(const py::object& module_name) {
  static const std::string name = module_name.cast<std::string>() + ".native_function";
  // Made only here, never from Python, so that a call always has a target. As a method
  // descriptor, `obj.method(...)` calls it with `obj` first, without a bound method in between.
  static PyType_Spec spec = {name.c_str(), sizeof(NativeFunction), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                 Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                             slots};
  static PyTypeObject* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  if (type == nullptr) throw py::error_already_set();
#if PY_VERSION_HEX >= 0x030C0000
  make_relay(module_name);
#endif
  return type;
}

py::object signature(const Declared& declared) {
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
  py::list parameters;
  for (const Declared::Parameter& p : declared.parameters)
    parameters.append(p.default_value ? parameter(p.name, kind, py::arg("default") = p.default_value)
                                      : parameter(p.name, kind));
  return inspect.attr("Signature")(parameters);
}

}  // namespace

py::object native_function(const py::object& target, const char* name, const std::string& qualname,
                           const py::object& module_name, const Declared& declared) {
  PyTypeObject* type = native_type(module_name);
  py::object made = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
  if (!made) throw py::error_already_set();
  NativeFunction* function = as_native(made.ptr());
  function->vectorcall = forward;
  function->target = target.inc_ref().ptr();
  py::dict attributes;
  attributes["__name__"] = name;
  attributes["__qualname__"] = qualname;
  attributes["__module__"] = module_name;
  attributes["__doc__"] = declared.doc == nullptr ? py::none() : py::object(py::str(declared.doc));
  attributes["__signature__"] = signature(declared);
  // Inspectors that show "the call signature of a callable object" read `obj.__call__`: this
  // answers with the function itself, so they find the real signature, not `(*args, **kwargs)`.
  attributes["__call__"] = made;
  function->dict = attributes.release().ptr();
  return made;
}

}  // namespace ombrix::interop
