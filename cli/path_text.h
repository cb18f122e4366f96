// Paths in JSON, which holds only Unicode text: a name the file system gave as other bytes is
// written readably, with its raw bytes beside it, so that no name is lost on the way back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellicor::cli {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isUtf8(std::string_view bytes);

// bytes with each byte that is not part of a well-formed UTF-8 character replaced by U+FFFD.
std::string utf8Readable(std::string_view bytes);

// Base64 with "+/" and "=" padding.
std::string base64(std::string_view bytes);
// nullopt when text is not such Base64.
std::optional<std::string> fromBase64(std::string_view text);

} // namespace vellicor::cli
