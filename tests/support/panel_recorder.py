"""Records what the panels send to the notebook: what each `Output` area receives, in order.

A panel writes into `Output` areas inside `with` blocks, calls `display` and `clear_output`,
prints, and shows matplotlib figures. Outside a kernel none of that is kept anywhere, so the
recorder takes the place of each: every `Output` (those the panels make and those that
`interactive_output` makes) keeps a list of events, and `display`, `clear_output`, `print`
and `plt.show()` add to the list of the area that is current, or to `recorder.top` outside
every area. An error raised inside an area is recorded there and goes no further, as in a
kernel, where the area shows the traceback and the callback goes on.

Events are tuples: ("display", obj), ("clear",), ("print", text), ("figure", fig),
("error", exc).
"""

import sys

import ipywidgets
import matplotlib.pylab
import matplotlib.pyplot as plt
from ipywidgets.widgets import interaction


class _AreaStdout:
    """Stands for `sys.stdout` while an area is current: printed text goes to that area."""

    def __init__(self, recorder):
        self._recorder = recorder

    def write(self, text):
        if text:
            self._recorder._record(("print", text))
        return len(text)

    def flush(self):
        pass


class Recorder:
    def __init__(self):
        self.top = []
        self.outputs = []
        self._stack = []
        self._saved_stdout = []

    # What the panels call.
    def _record(self, event):
        if self._stack:
            self._stack[-1]._events.append(event)
        else:
            self.top.append(event)

    def display(self, *objs, **kwargs):
        for obj in objs:
            self._record(("display", obj))

    def clear_output(self, wait=False):
        self._record(("clear",))

    def show(self, *args, **kwargs):
        for num in plt.get_fignums():
            self._record(("figure", plt.figure(num)))
        plt.close("all")

    # Reading what was recorded.
    @staticmethod
    def events(area):
        """Every event of `area`, first to last."""
        return list(getattr(area, "_events", []))

    @staticmethod
    def shown(area):
        """The events of `area` after its last clear: what a user sees in it now."""
        events = Recorder.events(area)
        for i in range(len(events) - 1, -1, -1):
            if events[i] == ("clear",):
                return events[i + 1 :]
        return events

    @classmethod
    def displayed(cls, area, kind=None):
        """The objects displayed in `area` now, or only those of type `kind`."""
        objs = [e[1] for e in cls.shown(area) if e[0] == "display"]
        return [o for o in objs if kind is None or isinstance(o, kind)]

    @classmethod
    def text(cls, area):
        """What `area` shows now as text: printed text and the values of displayed HTML widgets."""
        parts = []
        for event in cls.shown(area):
            if event[0] == "print":
                parts.append(event[1])
            elif event[0] == "display":
                parts.append(str(getattr(event[1], "value", event[1])))
        return "".join(parts)

    @classmethod
    def figures(cls, area):
        return [e[1] for e in cls.shown(area) if e[0] == "figure"]

    @classmethod
    def errors(cls, area):
        return [e[1] for e in cls.events(area) if e[0] == "error"]

    def all_errors(self):
        """Every error recorded in any area, and at the top."""
        found = [e[1] for e in self.top if e[0] == "error"]
        for area in self.outputs:
            found += self.errors(area)
        return found

    # The `Output` protocol, put in place on ipywidgets' class.
    def _enter(self, area):
        if not hasattr(area, "_events"):
            area._events = []
            self.outputs.append(area)
        self._stack.append(area)
        self._saved_stdout.append(sys.stdout)
        sys.stdout = _AreaStdout(self)
        return area

    def _exit(self, area, etype, evalue, tb):
        sys.stdout = self._saved_stdout.pop()
        self._stack.pop()
        if etype is not None:
            area._events.append(("error", evalue))
            return True
        return None

    def _clear_area(self, area, *args, **kwargs):
        if not hasattr(area, "_events"):
            area._events = []
            self.outputs.append(area)
        area._events.append(("clear",))

    def install(self, monkeypatch):
        """Records for every `Output`, `plt.show()` and `interactive_output`'s clearing."""
        rec = self
        self._monkeypatch = monkeypatch
        monkeypatch.setattr(ipywidgets.Output, "__enter__", lambda area: rec._enter(area))
        monkeypatch.setattr(ipywidgets.Output, "__exit__", lambda area, t, v, tb: rec._exit(area, t, v, tb))
        monkeypatch.setattr(ipywidgets.Output, "clear_output", lambda area, *a, **k: rec._clear_area(area))
        monkeypatch.setattr(interaction, "clear_output", self.clear_output)
        # A plain function: pyplot writes a `__signature__` onto `show` when it settles its back end.
        monkeypatch.setattr(plt, "show", lambda *args, **kwargs: rec.show(*args, **kwargs))
        # The diagnosers draw through pylab, which keeps its own reference to pyplot's `show`.
        monkeypatch.setattr(matplotlib.pylab, "show", plt.show)
        return self

    def watch(self, *modules):
        """Records what each module's own `display` and `clear_output` receive."""
        for module in modules:
            for name in ("display", "clear_output"):
                if hasattr(module, name):
                    self._monkeypatch.setattr(module, name, getattr(self, name))
        return self
