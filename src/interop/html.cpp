/*
 * Builds HTML strings; notice inserts its text unchanged, so text to be shown literally must go
 * through escape_html first.
 */
#include "ombrix/interop/html.hpp"

namespace ombrix::interop {

std::string notice(std::string_view kind, std::string_view text, Quote quote) {
  const char q = quote == Quote::Single ? '\'' : '"';
  std::string out = "<p class=";
  out += q;
  out += "notification ";
  out += kind;
  out += q;
  out += '>';
  out += text;
  out += "</p>";
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The output is not scanned again, so the ampersand of a new entity is not escaped twice.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace ombrix::interop
