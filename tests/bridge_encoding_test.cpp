// The bridge's small readers and writers: Z85 and the invoke key, media
// types, command names from request addresses.
#include <gtest/gtest.h>

#include "framework/bridge/invoke_key.hpp"
#include "framework/bridge/media_type.hpp"
#include "framework/bridge/scheme_request.hpp"

namespace dn::bridge {
namespace {
// z85_encode turns each four input bytes into five characters, so eight bytes give ten characters,
// and four zero bytes encode to "00000".
TEST(Z85, ReferenceVectors) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::uint8_t edges[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(edges), "00000%nSc0");
}

// A key is twenty characters from the Z85 alphabet, and two calls give different keys;
// invoke_key_matches rejects a different key, a one-character-short prefix and the empty string.
TEST(InvokeKey, TwentyZ85CharactersFreshEachTime) {
  auto a = make_invoke_key(), b = make_invoke_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 20u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 ".-:+=^!/*?&<>()[]{}@%$#"),
            std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(invoke_key_matches(*a, *a));
  EXPECT_FALSE(invoke_key_matches(*b, *a));
  EXPECT_FALSE(invoke_key_matches(a->substr(0, 19), *a));
  EXPECT_FALSE(invoke_key_matches("", *a));
}

// media_type_essence lowercases the type and subtype and strips surrounding spaces and parameters.
// It returns nullopt when a part is missing, contains a space or a character such as "(", or is
// followed by extra text, and also when a parameter lacks "=" or leaves a quote open. A quoted
// parameter value may contain ";".
TEST(MediaType, EssenceOrNone) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"application/json", "application/json"},
      {"Application/JSON", "application/json"},
      {"application/json; charset=utf-8", "application/json"},
      {"application/json;charset=\"u;t f\"", "application/json"},
      {"  text/plain  ", "text/plain"},
      {"text/plain;", "text/plain"},
      {"application/vnd.a+json", "application/vnd.a+json"},
      {"json", std::nullopt},
      {"", std::nullopt},
      {"/json", std::nullopt},
      {"application/", std::nullopt},
      {"application/json extra", std::nullopt},
      {"application/json; charset", std::nullopt},
      {"application/json; charset=\"open", std::nullopt},
      {"app lication/json", std::nullopt},
      {"application/js(on", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(media_type_essence(text), want) << text;
}

// The command is the address path without its leading "/", percent-decoded, with the query
// dropped; a "%" that is not followed by two hex digits stays as a literal character.
TEST(CommandFromUri, PathDecodedAndCleaned) {
  const std::pair<const char*, const char*> cases[] = {
      {"ipc://localhost/open_url", "open_url"},
      {"ipc://localhost/plugin%3Afs%7Cread_text_file?x=%41", "plugin:fs|read_text_file"},
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
      {"ipc://localhost/a%2Fb/c", "a/b/c"},
      {"ipc://localhost/100%", "100%"},
      {"ipc://localhost/%zz%4", "%zz%4"},
      {"ipc://localhost/%C3%A9", "\xC3\xA9"},
      // Invalid UTF-8: one U+FFFD for each maximal bad part.
      {"ipc://localhost/%FF", "\xEF\xBF\xBD"},
      {"ipc://localhost/%F0%9F%98A", "\xEF\xBF\xBD" "A"},
      {"ipc://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ipc://localhost/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(command_from_uri(uri), want) << uri;
}
}  // namespace
}  // namespace dn::bridge
