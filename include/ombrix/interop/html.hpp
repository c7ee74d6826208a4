// The markup that panels show: notice paragraphs and escaped text.
#pragma once

#include <string>
#include <string_view>

namespace ombrix::interop {

/// How the class attribute of a notice is quoted.
enum class Quote { Single, Double };

/// "<p class='notification <kind>'><text></p>", with `kind` one of info, warn, error, success.
std::string notice(std::string_view kind, std::string_view text, Quote quote = Quote::Single);

/// `text` with &, <, >, " and ' written as character references, for text inside markup.
std::string escape_html(std::string_view text);

}  // namespace ombrix::interop
