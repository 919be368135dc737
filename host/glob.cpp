/*
 * A pattern is compiled once into a flat list of tokens, and text is matched against that list
 * with a memoized recursion. parse rejects a `**` that is not a whole component, a reversed range
 * and an unclosed set, each with the pattern text in the message. Once parsed, match never fails;
 * it only answers yes or no.
 */
#include "host/glob.h"

#include <cstddef>

namespace host {
namespace {

// On Windows both slashes separate components, so `**` and the path-mode wildcards treat them
// alike.
bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

platform::Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n;) {
    const char c = pattern[i];
    Token token;
    if (c == '?') {
      token.kind = Kind::any_char;
      ++i;
    } else if (c == '*') {
      if (i + 1 < n && pattern[i + 1] == '*') {
        // A recursive wildcard must be a whole path component, otherwise it
        // would be read as two stars by one user and as `**` by another.
        const bool starts_component = i == 0 || is_separator(pattern[i - 1]);
        const std::size_t after = i + 2;
        if (!starts_component || (after < n && !is_separator(pattern[after]))) {
          return platform::Err{"invalid glob pattern `" + glob.text_ + "` at position " +
                               std::to_string(i) + ": recursive wildcards must form a single path component"};
        }
        if (after < n) {
          token.kind = Kind::any_dirs;  // "**/": nothing, or components ending in a separator
          i = after + 1;
        } else {
          token.kind = Kind::any_path;
          i = after;
        }
      } else {
        token.kind = Kind::star;
        ++i;
      }
    } else if (c == '[') {
      std::size_t j = i + 1;
      token.kind = Kind::set;
      if (j < n && (pattern[j] == '!' || pattern[j] == '^')) {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < n) {
        // A `]` right after `[` or `[!` is a member, not the end, so `[]a]` holds both `]` and
        // `a`.
        if (pattern[j] == ']' && j > first) {
          closed = true;
          break;
        }
        char lo = pattern[j];
        char hi = lo;
        // A `-` just before the closing `]` starts no range: in `[a-]` the third character is `]`,
        // so `a` and then `-` are taken as single members.
        if (j + 2 < n && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 3;
          if (hi < lo) {
            return platform::Err{"invalid glob pattern `" + glob.text_ + "`: invalid range " +
                                 std::string{lo} + "-" + std::string{hi}};
          }
        } else {
          ++j;
        }
        token.ranges.emplace_back(lo, hi);
      }
      if (!closed) {
        return platform::Err{"invalid glob pattern `" + glob.text_ + "` at position " + std::to_string(i) +
                             ": unclosed character class"};
      }
      i = j + 1;
    } else {
      token.kind = Kind::literal;
      token.ch = c;
      ++i;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool GlobPattern::match(std::string_view text, bool path) const {
  // memo[t * (n + 1) + s]: 0 unknown, 1 no match, 2 match of tokens t.. against text s..
  const std::size_t n = text.size();
  // Each pair of token index and text position is decided at most once, so the backtracking of
  // stars costs at most (tokens + 1) * (length + 1) steps.
  std::vector<unsigned char> memo((tokens_.size() + 1) * (n + 1), 0);
  auto sep = [&](char c) { return path && is_separator(c); };

  auto rec = [&](auto&& self, std::size_t t, std::size_t s) -> bool {
    unsigned char& seen = memo[t * (n + 1) + s];
    if (seen != 0) return seen == 2;
    bool result = false;
    if (t == tokens_.size()) {
      result = s == n;
    } else {
      const Token& token = tokens_[t];
      switch (token.kind) {
        case Kind::literal:
          result = s < n && text[s] == token.ch && self(self, t + 1, s + 1);
          break;
        case Kind::any_char:
          result = s < n && !sep(text[s]) && self(self, t + 1, s + 1);
          break;
        case Kind::set:
          if (s < n && !sep(text[s])) {
            bool in = false;
            for (const auto& [lo, hi] : token.ranges) in = in || (text[s] >= lo && text[s] <= hi);
            // For `[!a-c]` against `b`, in is true and negated is true, so the set does not match.
            result = in != token.negated && self(self, t + 1, s + 1);
          }
          break;
        case Kind::star:
          // The star first tries matching nothing, then grows one character at a time. In path
          // mode it stops before a separator; for labels it may run to the end of the text.
          for (std::size_t e = s;; ++e) {
            if (self(self, t + 1, e)) {
              result = true;
              break;
            }
            if (e == n || sep(text[e])) break;
          }
          break;
        case Kind::any_path:
          for (std::size_t e = s; e <= n && !result; ++e) result = self(self, t + 1, e);
          break;
        case Kind::any_dirs:
          result = self(self, t + 1, s);
          for (std::size_t e = s; e < n && !result; ++e) {
            if (is_separator(text[e])) result = self(self, t + 1, e + 1);
          }
          break;
      }
    }
    seen = result ? 2 : 1;
    return result;
  };
  return rec(rec, 0, 0);
}

}  // namespace host
