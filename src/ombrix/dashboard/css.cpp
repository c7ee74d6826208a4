// ombrix.dashboard.css: the dashboard's style sheet, whose class names every panel uses.

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/native_function.hpp"

namespace py = pybind11;

namespace {

// Offers one Python function, css_class, that wraps a constant block of CSS in an ipywidgets HTML
// widget. Module initialisation binds ns to the new module and imports the widget library through
// it; a later call of css_class looks up widgets in ns, passes the text to its HTML class and
// hands the widget back. Nothing is styled until the caller displays that widget, because a
// browser applies a style element only once it is in the page. From then on the rules are not
// confined to the dashboard: selectors such as select and .widget-dropdown match such elements
// from other cells of the page too.
ombrix::interop::Namespace ns;

// The whole sheet, <style> element included.
constexpr const char* kStyleSheet = R"sheet(
        <style>

        .left-label {
            text-align: left;
            justify-content: flex-start;
            margin-right: 10px;
            font-weight: bold;
        }

        .card-panel {
            position: relative;
            margin: 0.5rem 0 1rem 0;
            background-color: #fff;
            border-radius: 2px;
            padding: 24px;
            -webkit-transition: -webkit-box-shadow .25s;
            transition: -webkit-box-shadow .25s;
            transition: box-shadow .25s;
            transition: box-shadow .25s, -webkit-box-shadow .25s;
        }

        .card {
            position: relative;
            margin: 0.5rem 0.1rem 1rem 0.2rem;
            background-color: #fff;
            -webkit-transition: -webkit-box-shadow .25s;
            transition: -webkit-box-shadow .25s;
            transition: box-shadow .25s;
            transition: box-shadow .25s, -webkit-box-shadow .25s;
            border-radius: 2px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            padding: 24px;
            color: white;
        }

        .card .card-title {
            font-size: 20px;
            font-weight: 400;
            line-height: 32px;
            margin-bottom: 8px;
            display: block;
            color: rgba(0, 0, 0, 0.87);
        }

        @media only screen and (min-width: 800px) {
            /* For notebook: */
            .card {width: 99% !important;}
        }

        @media only screen and (min-width: 1400px) {
            /* For colab: */
            .card {width: 99% !important;}
        }

        .blue-grey.darken-1 {
            background-color: #546e7a !important;
            color: #ffffff;
        }

        .small-card {
            position: relative;
            background-color: #fff;
            border-radius: 2px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            padding: 12px;
            margin: 0.25rem;
            color: rgba(0, 0, 0, 0.87);
        }

        .inner-card {
            position: relative;
            background-color: #fff;
            -webkit-transition: -webkit-box-shadow .25s;
            transition: -webkit-box-shadow .25s;
            transition: box-shadow .25s;
            transition: box-shadow .25s, -webkit-box-shadow .25s;
            border-radius: 2px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            padding: 20px;
            color: white;
            margin: 0px 1px 1px 1px;
        }

        .card-with-tab {
            position: relative;
            margin: 0.5rem 0.1rem 1rem 0.2rem;
            background-color: #fff;
            -webkit-transition: -webkit-box-shadow .25s;
            transition: -webkit-box-shadow .25s;
            transition: box-shadow .25s;
            transition: box-shadow .25s, -webkit-box-shadow .25s;
            border-radius: 2px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            padding: 24px;
            color: white;
        }

        .card-with-tab button {
            width: auto;
            padding: 12px 40px;
        }

        .list {
            padding: 0px 10px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            margin: 0px 1px 60px 1px;
        }

        .list-item {
            padding: 10px 0px;
            border-width: 0;
            border-style: solid;
            border-color: rgba(0, 0, 0, 0.08);
            border-bottom-width: thin;
        }

        .divider {
            margin: 10px 0px;
            border-width: 0;
            border-style: solid;
            border-color: rgba(0, 0, 0, 0.08);
            border-bottom-width: thin;
        }

        .hr {
            margin: 20px 0px;
            border-width: 0;
            border-style: solid;
            border-color: rgba(0, 0, 0, 0.08);
            border-bottom-width: thin;
        }

        .notification {
            transition: box-shadow 300ms cubic-bezier(0.4, 0, 0.2, 1) 0ms;
            border-radius: 4px;
            box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
            font-family: Roboto, Helvetica, Arial, sans-serif;
            font-weight: 500;
            font-size: 12px;
            line-height: 1.43;
            letter-spacing: 0.01071em;
            background-color: rgb(2, 136, 209);
            display: flex;
            padding: 6px 16px;
            color: rgb(255, 255, 255);
            margin-top: 10px;
        }

        .success {
            background-color: #EDF7ED;
            color: #1E4620;
        }

        .error {
            background-color: #FDEDED;
            color: #5F2120;
        }

        .info {
            background-color: #E5F6FD;
            color: #528298;
        }

        .warn {
            background-color: #FFF4E5;
            color: #663C00;
        }

        .margin-top-20 {
            margin-top: 20px;
        }

        .hide {
            display: none !important;
            visibility: hidden;
        }

        .obtn {
            display: inline-flex;
            -webkit-box-align: center;
            align-items: center;
            -webkit-box-pack: center;
            justify-content: center;
            position: relative;
            box-sizing: border-box;
            -webkit-tap-highlight-color: transparent;
            outline: 0px;
            border: 0px;
            margin: 0px;
            cursor: pointer;
            user-select: none;
            vertical-align: middle;
            appearance: none;
            text-decoration: none;
            font-family: Roboto, Helvetica, Arial, sans-serif;
            font-weight: 550;
            font-size: 12px;
            line-height: 1.75;
            letter-spacing: 0.02857em;
            text-transform: uppercase;
            min-width: 64px;
            padding: 6px 16px;
            border-radius: 4px;
            transition: background-color 250ms cubic-bezier(0.4, 0, 0.2, 1) 0ms, box-shadow 250ms cubic-bezier(0.4, 0, 0.2, 1) 0ms, border-color 250ms cubic-bezier(0.4, 0, 0.2, 1) 0ms, color 250ms cubic-bezier(0.4, 0, 0.2, 1) 0ms;
            color: rgb(255, 255, 255);
            background-color: #D71E28;
            box-shadow: rgb(0 0 0 / 20%) 0px 3px 1px -2px, rgb(0 0 0 / 14%) 0px 2px 2px 0px, rgb(0 0 0 / 12%) 0px 1px 5px 0px;
        }

        .output_subarea {
            padding: 0px !important;
        }

        .otable, .oth, .otd {
            border: none;
        }

        .oth, .otd {
            max-width: 150px;
            white-space: nowrap;
            overflow: hidden;
            -o-text-overflow: ellipsis;
            -ms-text-overflow: ellipsis;
            text-overflow: ellipsis;
        }

        .otable {
            display: table;
            border-collapse: collapse;
            border-spacing: 0;
        }

        .otable.striped .otr {
            border-bottom: none;
        }

        .otable.striped > .otbody > .otr:nth-child(odd) {
            background-color: rgba(242, 242, 242, 0.5);
        }

        .otable.striped > .otbody > .otr > .otd {
            border-radius: 0;
        }

        .otable.highlight > .otbody > .otr {
            -webkit-transition: background-color .25s ease;
            transition: background-color .25s ease;
        }

        .otable.highlight > .otbody > .otr:hover {
            background-color: rgba(242, 242, 242, 0.5);
        }

        .otable.centered .othead .otr .oth, .otable.centered .otbody .otr .otd {
            text-align: center;
        }

        .otr {
            border-bottom: 1px solid rgba(0, 0, 0, 0.12);
        }

        .otr.hightlight {
            background-color: yellow !important;
        }

        .otd, .oth {
            padding: 0.2rem 0.6rem;
            display: table-cell;
            text-align: right;
            vertical-align: middle;
            border-radius: 2px;
            position: relative;
        }

        .otr.grey {
            background-color: grey !important;
        }

        .otr.strikeout .otd:before {
            content: " ";
            position: absolute;
            top: 50%;
            left: 0px;
            border-bottom: 1px solid black;
            width: 100%;
        }

        .widget-toggle-button {
            display: inline-flex;
            -webkit-box-align: center;
            align-items: center;
            -webkit-box-pack: center;
            justify-content: center;
            box-sizing: border-box;
            -webkit-tap-highlight-color: transparent;
            background-color: transparent !important;
            outline: 0px;
            border: 0px;
            border-bottom: 2px solid #E4E4E4 !important;
            box-shadow: none !important;
            margin: 0px !important;
            border-radius: 0px;
            cursor: pointer;
            user-select: none;
            vertical-align: middle;
            appearance: none;
            text-decoration: none;
            font-family: Roboto, Helvetica, Arial, sans-serif;
            font-weight: 500;
            font-size: 14px;
            line-height: 1.25;
            letter-spacing: 0.02857em;
            max-width: 360px;
            min-width: 90px;
            position: relative;
            min-height: 48px;
            flex-shrink: 0;
            padding: 12px 16px;
            overflow: hidden;
            white-space: normal;
            text-align: center;
            flex-direction: column;
            color: rgba(0, 0, 0, 0.6);
        }

        .mod-active {
            color: rgb(25, 118, 210) !important;
            border-bottom: 2px solid rgb(25, 118, 210) !important;
        }

        .narrow-tab button {
            max-width: 15%;
        }

        .overflow-fix .jupyter-widgets {
            overflow: auto;
        }

        .inner-padding {
            padding-top: 20px;
        }

        .fix-img img {
            width: 100%;
        }

        .flex-reverse-for-update-button {
            display: flex;
            flex-direction: row-reverse;
            align-items: flex-end;
            justify-content: flex-end;
        }

        .data-summary-tab {
            max-height: 400px;
        }

        .input-width-with-parent .widget-dropdown {
            width: 100%;
        }

        .input-width-with-parent .widget-text {
            width: 100%;
        }

        .no-margin {
            margin: 0px;
        }

        .widget-hprogress label {
            text-align: left;
        }

        .widget-dropdown label {
            margin-right: 10px;
        }

        .form .widget-dropdown {
            width: auto;
        }

        .form .widget-text {
            width: auto;
        }

        .form p {
            margin: 0px;
        }

        .widget-dropdown {
            white-space: nowrap;
            overflow: hidden;
            -o-text-overflow: ellipsis;
            -ms-text-overflow: ellipsis;
            text-overflow: ellipsis;
        }

        .progress-train label {
            margin-right: 10px;
        }

        select {
            height: 97% !important;
        }

        .no-overflow {
            overflow: hidden !important;
        }

        .split-btn button {
            margin-bottom: 2px;
        }

        .register-btn {
            width: 50%
        }

        .register-btn-colab {
            width: 40%
        }

        .fix-config-from-overflow .jp-OutputArea-child {
            display: inherit;
        }

        </style>
        )sheet";

}  // namespace

// Several rules of the sheet tie on specificity, so their order in the text decides. The four
// status classes stand after .notification: an element with the classes notification and error
// gets #FDEDED, and with the order swapped it would get rgb(2, 136, 209). Likewise .margin-top-20
// turns the notification's 10px into 20px, and a drop-down inside both .input-width-with-parent
// and .form ends up with width auto. .mod-active must stay below .widget-toggle-button, since both
// set border-bottom with !important and the later one wins.
PYBIND11_MODULE(css, m) {
  // Row colours in the sheet rely on !important instead of order. The striping selector for odd
  // rows counts five classes and pseudo-classes against two for .otr.grey, so without !important a
  // grey row in an odd position would keep the stripe colour. The strike-out line is an absolutely
  // positioned :before box at half the cell's height; it is placed within its own cell because
  // .otd is position: relative, and it is generated only because content is set. .hide needs
  // !important on display, as .obtn comes later and sets inline-flex.
  m.doc() = "The dashboard's style sheet.";
  // ns is a file-level object created without a module, and the import calls after this one are
  // not handed m, so the binding comes first. Because ns has static storage, the lambda below can
  // use it without a capture and still reach it in calls made long after this function has
  // returned. An exception thrown anywhere in this body makes the Python import of css fail.
  ns.bind(m);
  // The second string is the name css_class looks up in ns, so the two have to change together.
  // The lookup sits inside the lambda and runs on each call, which means that a wrong name here
  // would show up only when css_class is first called, not while the module is being set up.
  ns.import_as("ipywidgets", "widgets");
  // The HTML named here is IPython's display class, while css_class takes the attribute HTML of
  // widgets, a different class that makes a widget. The difference matters to callers: a VBox or
  // HBox accepts only widgets as children, so a style sheet wrapped in IPython's class could be
  // displayed by itself but not placed in a box beside other panels.
  ns.import_from("IPython.display", {"display", "clear_output", "Javascript", "HTML"});

  // Each call makes a separate widget from the same text. pybind11 converts the const char* to a
  // Python str by decoding UTF-8 up to the terminating zero, so any non-ASCII character added to
  // the sheet has to be stored as UTF-8. The sheet is a raw string that ends at a closing
  // parenthesis followed by sheet and a quote; that is why the quotes in its content rule need no
  // escaping. Card width depends on the window: below 800px no rule sets it, from 800px it is 99%,
  // and from 1400px both media rules match with that same value.
  ombrix::interop::def_function(
      m, "css_class", [] { return ns["widgets"].attr("HTML")(kStyleSheet); },
      "Return the dashboard's style sheet as a new `widgets.HTML`, ready to display.");
}
