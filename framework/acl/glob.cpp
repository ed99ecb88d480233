/*
 * Compiles a glob pattern once into tokens, held behind a shared pointer: literal characters, ?
 * for any one character, bracket classes and stars. Labels are then matched against these tokens
 * by backtracking to the last star. Matching is case-sensitive and knows no separators, so a star
 * also spans slashes.
 */
#include "framework/acl/glob.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace dn::acl {
namespace {
enum class Kind { Literal, AnyOne, Class, Star };

struct Token {
  Kind kind = Kind::Literal;
  char literal = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;  // inclusive

  bool matches_one(char c) const {
    switch (kind) {
      case Kind::Literal:
        return c == literal;
      case Kind::AnyOne:
        return true;
      case Kind::Class: {
        auto u = static_cast<unsigned char>(c);
        bool in = false;
        // Ranges are compared as unsigned bytes, so characters above 127 sort after ASCII;
        // negation flips only the final result.
        for (auto [lo, hi] : ranges) in = in || (lo <= u && u <= hi);
        return in != negated;
      }
      case Kind::Star:
        break;
    }
    return false;
  }
};

std::string syntax_error(std::size_t position, std::string_view reason) {
  return fmt::format("invalid glob pattern: Pattern syntax error near position {}: {}", position,
                     reason);
}
}  // namespace

struct GlobPattern::Compiled {
  std::string text;
  std::vector<Token> tokens;
};

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(text);
  auto& tokens = compiled->tokens;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      // A run of stars means the same as one.
      if (tokens.empty() || tokens.back().kind != Kind::Star) tokens.push_back({Kind::Star});
    } else if (c == '?') {
      tokens.push_back({Kind::AnyOne});
    } else if (c == '[') {
      Token t{Kind::Class};
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or "!") is a member, not the end.
      std::size_t first = j;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == ']' && j > first) {
          closed = true;
          break;
        }
        auto lo = static_cast<unsigned char>(text[j]);
        // A - followed by ] is a member, so [a-] holds a and -.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          auto hi = static_cast<unsigned char>(text[j + 2]);
          // A reversed range such as [z-a] is an error, reported at the position of the opening
          // bracket.
          if (hi < lo) return std::unexpected(syntax_error(i, "invalid range pattern"));
          t.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          t.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      // An unclosed class such as [ab fails the same way, also at the bracket.
      if (!closed) return std::unexpected(syntax_error(i, "invalid range pattern"));
      tokens.push_back(std::move(t));
      // j sits on the closing ], which the loop's ++i then steps past.
      i = j;
    } else {
      tokens.push_back({Kind::Literal, c});
    }
  }
  return GlobPattern(std::move(compiled));
}

bool GlobPattern::matches(std::string_view label) const {
  // Every token but a star takes exactly one character, so going back to the
  // last star seen and letting it take one more character is enough.
  const auto& tokens = compiled_->tokens;
  // Matching a*b against axb: a matches, the star records star_s 1, x fails against b so the star
  // takes x and s becomes 2, then b matches and t reaches the end.
  std::size_t t = 0, s = 0;
  std::size_t star_t = tokens.size(), star_s = 0;
  while (s < label.size()) {
    if (t < tokens.size() && tokens[t].kind == Kind::Star) {
      star_t = t++;
      star_s = s;
    } else if (t < tokens.size() && tokens[t].matches_one(label[s])) {
      ++t;
      ++s;
    } else if (star_t != tokens.size()) {
      t = star_t + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Kind::Star) ++t;
  // An empty label matches only an empty pattern or one made of stars, since the main loop never
  // runs.
  return t == tokens.size();
}

const std::string& GlobPattern::text() const { return compiled_->text; }
}  // namespace dn::acl
