#pragma once
// Media types as the `Content-Type` header gives them.
#include <optional>
#include <string>
#include <string_view>

namespace dn::bridge {
// The "type/subtype" of a media type in lower case, its parameters dropped;
// none when the text is not a media type (type "/" subtype, both tokens,
// then parameters "; name=value" with a token or a quoted string as value).
std::optional<std::string> media_type_essence(std::string_view text);
}  // namespace dn::bridge
