/*
 * Compiles a shell-style pattern into a list of components, each a list of tokens, and matches
 * text against it. compile turns the text into units (bytes under label rules, code points under
 * path rules), splits them at "/" only under path rules, and parses each part with read_component,
 * so a label pattern always has exactly one component. matches converts the text the same way.
 * Under label rules it runs that single component's backtracking matcher. Under path rules
 * match_from walks pattern and path components together, letting a "**" component take any number
 * of path components. The compiled form is immutable and shared by every copy of a Glob.
 */
#include "framework/base/glob.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/utf8.hpp"

namespace dn {
namespace {
constexpr std::string_view kRecursiveComponent =
    "recursive wildcards must form a single path component";
constexpr std::string_view kWildcardKinds = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kInvalidRange = "invalid range pattern";

// Code points of a text; a byte that starts no well-formed character
// becomes a value that no valid text holds.
std::u32string decode(std::string_view text, bool* valid) {
  std::u32string out;
  *valid = true;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Character c = utf8::decode_at(text, i);
    if (c.valid) {
      out.push_back(c.code_point);
      i += c.length;
    } else {
      *valid = false;
      // 0x110000 is one past the largest code point, so a stray byte 0xC3 becomes 0x1100C3 and can
      // equal only the same stray byte in the other text.
      out.push_back(0x110000u + static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}

// The units a pattern and a text are compared in: bytes under label rules,
// code points under path rules.
std::u32string units(std::string_view text, GlobRules rules, bool* valid) {
  if (rules == GlobRules::Path) return decode(text, valid);
  *valid = true;
  std::u32string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::vector<std::u32string> split(const std::u32string& text) {
  // Starts with one empty part, so the result is never empty: "" gives one empty component, "a/"
  // gives "a" and "", and a leading "/" gives an empty first component.
  std::vector<std::u32string> parts(1);
  for (char32_t c : text) {
    if (c == U'/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// Only ASCII letters are folded; every other code point, non-ASCII letters included, compares
// exactly.
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char32_t other_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return c;
}

std::string syntax_error(std::size_t position, std::string_view reason) {
  return fmt::format("invalid glob pattern: Pattern syntax error near position {}: {}", position,
                     reason);
}

struct Token {
  // Char is one literal unit, Any is "?", Star is a run of "*", Class is a bracket list; every
  // kind but Char counts as a wildcard for the leading-dot rule.
  enum class Kind { Char, Any, Star, Class } kind = Kind::Char;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive

  bool matches(char32_t x, bool fold_case) const {
    switch (kind) {
      case Kind::Char:
        return fold_case ? fold(c) == fold(x) : c == x;
      case Kind::Any:
      case Kind::Star:
        return true;
      case Kind::Class: {
        // With folding, the class is tested against the unit and its other ASCII case, so "[a-c]"
        // takes "B"; negation applies after both tests, so "[!a]" refuses "A" too.
        const char32_t alt = fold_case ? other_case(x) : x;
        bool in = false;
        for (auto [lo, hi] : ranges) {
          if ((lo <= x && x <= hi) || (lo <= alt && alt <= hi)) in = true;
        }
        return in != negated;
      }
    }
    return false;
  }
  bool wildcard() const { return kind != Kind::Char; }
};

struct Component {
  bool recursive = false;
  std::vector<Token> tokens;

  // Every token but a star takes exactly one character, so going back to the
  // last star seen and letting it take one more character is enough.
  bool matches(const std::u32string& s, bool dot_rule, bool fold_case) const {
    const std::size_t n = s.size(), m = tokens.size();
    std::size_t p = 0, i = 0, star_p = m, star_i = 0;
    // The leading-dot rule blocks a wildcard only at index 0 of the component; a literal "." in
    // the pattern may still match there.
    auto dot_blocked = [&](std::size_t at) { return dot_rule && at == 0 && s[0] == U'.'; };
    while (i < n) {
      // A star first takes nothing; its token and the text index are remembered so that a later
      // mismatch can retry with the star taking one more unit.
      if (p < m && tokens[p].kind == Token::Kind::Star) {
        star_p = p++;
        star_i = i;
        continue;
      }
      if (p < m && tokens[p].matches(s[i], fold_case) &&
          !(tokens[p].wildcard() && dot_blocked(i))) {
        ++p;
        ++i;
        continue;
      }
      // Example: "a*b" against "acb" fails "b" against "c", then the star takes "c" and "b"
      // matches the last unit. A star starting at index 0 of a dot-led component may not grow over
      // the dot.
      if (star_p < m && !dot_blocked(star_i)) {
        i = ++star_i;
        p = star_p + 1;
        continue;
      }
      return false;
    }
    while (p < m && tokens[p].kind == Token::Kind::Star) ++p;
    return p == m;
  }
};

// Reads the class that opens at part[i] into a token; the position after
// its "]", or the error.
std::expected<std::size_t, Error> read_class(const std::u32string& part, std::size_t i,
                                             std::size_t position, Token& token) {
  token.kind = Token::Kind::Class;
  std::size_t j = i + 1;
  // The "!" negates only directly after "["; anywhere else it is an ordinary member.
  if (j < part.size() && part[j] == U'!') {
    token.negated = true;
    ++j;
  }
  // A "]" right after the opening (or "!") is a member, not the end.
  for (bool first = true; j < part.size(); first = false) {
    if (part[j] == U']' && !first) return j + 1;
    const char32_t lo = part[j];
    // A "-" makes a range only when a member other than "]" follows it, so "[a-]" holds "a" and
    // "-". Reversed bounds such as "[z-a]" fail.
    if (j + 2 < part.size() && part[j + 1] == U'-' && part[j + 2] != U']') {
      const char32_t hi = part[j + 2];
      if (hi < lo) return std::unexpected(syntax_error(position, kInvalidRange));
      token.ranges.emplace_back(lo, hi);
      j += 3;
    } else {
      token.ranges.emplace_back(lo, lo);
      ++j;
    }
  }
  // A class with no closing "]" fails at the position of its "["; under path rules a class cannot
  // span a "/" because parts are already split.
  return std::unexpected(syntax_error(position, kInvalidRange));
}

// The tokens of one component; `start` is the position of its first character.
std::expected<Component, Error> read_component(const std::u32string& part, std::size_t start,
                                               GlobRules rules) {
  Component comp;
  // Under path rules a component that is exactly "**" becomes recursive with no tokens; under
  // label rules "**" falls through to an ordinary star.
  if (rules == GlobRules::Path && part == U"**") {
    comp.recursive = true;
    return comp;
  }
  for (std::size_t i = 0; i < part.size();) {
    const char32_t c = part[i];
    if (c == U'*') {
      std::size_t run = 0;
      while (i + run < part.size() && part[i + run] == U'*') ++run;
      // Positions count units of the whole pattern: for "a/b***" the third star, at index 5, is
      // reported; for "x**" the run's start is reported. Under label rules any run becomes one
      // star.
      if (rules == GlobRules::Path && run >= 3)
        return std::unexpected(syntax_error(start + i + 2, kWildcardKinds));
      if (rules == GlobRules::Path && run == 2)
        return std::unexpected(syntax_error(start + i, kRecursiveComponent));
      comp.tokens.push_back({Token::Kind::Star});
      i += run;
    } else if (c == U'?') {
      comp.tokens.push_back({Token::Kind::Any});
      ++i;
    } else if (c == U'[') {
      Token token;
      auto next = read_class(part, i, start + i, token);
      if (!next) return std::unexpected(std::move(next.error()));
      comp.tokens.push_back(std::move(token));
      i = *next;
    } else {
      // Every other unit, including "]", "!" and "-", is a literal.
      comp.tokens.push_back({Token::Kind::Char, c});
      ++i;
    }
  }
  return comp;
}

// Whether pattern components from `p` match path components from `s`.
bool match_from(const std::vector<Component>& pat, std::size_t p,
                const std::vector<std::u32string>& path, std::size_t s, bool dot_rule,
                bool fold_case) {
  if (p == pat.size()) return s == path.size();
  const Component& comp = pat[p];
  if (!comp.recursive) {
    return s < path.size() && comp.matches(path[s], dot_rule, fold_case) &&
           match_from(pat, p + 1, path, s + 1, dot_rule, fold_case);
  }
  // A trailing "**" stands for at least one component: F/** is not F.
  const bool last = p + 1 == pat.size();
  for (std::size_t k = s;; ++k) {
    if ((!last || k > s) && match_from(pat, p + 1, path, k, dot_rule, fold_case)) return true;
    if (k == path.size()) return false;
    // Under the leading-dot rule "**" cannot take a dot-led component, so it stops growing before
    // one.
    if (dot_rule && !path[k].empty() && path[k][0] == U'.') return false;
  }
}
}  // namespace

// Immutable once built: the pattern as written, the rules that split it, and one component per
// part.
struct Glob::Compiled {
  std::string text;
  GlobRules rules = GlobRules::Label;
  std::vector<Component> components;
};

std::expected<Glob, Error> Glob::compile(std::string_view text, GlobRules rules) {
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(text);
  compiled->rules = rules;
  bool valid = true;
  const std::u32string chars = units(text, rules, &valid);
  std::vector<std::u32string> parts;
  if (rules == GlobRules::Path) {
    parts = split(chars);
  } else {
    parts.push_back(chars);
  }
  std::size_t start = 0;
  for (const std::u32string& part : parts) {
    auto comp = read_component(part, start, rules);
    if (!comp) return std::unexpected(std::move(comp.error()));
    compiled->components.push_back(std::move(*comp));
    // The +1 skips the "/", so positions in syntax errors count units of the whole pattern.
    start += part.size() + 1;
  }
  return Glob(std::move(compiled));
}

bool Glob::matches(std::string_view text, GlobMatch how) const {
  bool valid = true;
  const std::u32string chars = units(text, compiled_->rules, &valid);
  // Label rules ignore `how`: no leading-dot rule and no case folding.
  if (compiled_->rules == GlobRules::Label)
    return compiled_->components[0].matches(chars, false, false);
  // Under path rules, text that is not well-formed UTF-8 matches no pattern.
  if (!valid) return false;
  return match_from(compiled_->components, 0, split(chars), 0, how.literal_leading_dot,
                    how.fold_case);
}

const std::string& Glob::text() const { return compiled_->text; }

std::string escape_glob(std::string_view text, bool any_case) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (any_case && ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) {
      out += '[';
      // Setting bit 0x20 gives the lower case and clearing it gives the upper, so "Q" and "q" both
      // become "[qQ]".
      out += static_cast<char>(u | 0x20);
      out += static_cast<char>(u & ~0x20);
      out += ']';
    } else if (c == '?' || c == '*' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace dn
