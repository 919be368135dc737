// Glob patterns for window labels and scope entries: `?` one character, `*`
// any run of characters, `**` any run including path separators, `[...]` one
// character of a set (`[!...]` or `[^...]` for the complement, `a-z` ranges).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace host {

class GlobPattern {
 public:
  static platform::Result<GlobPattern> parse(std::string_view pattern);

  // Window and web view labels: no character is special to the match.
  bool matches(std::string_view text) const { return match(text, false); }
  // Paths: `*`, `?` and sets stay inside one path component; only `**` crosses
  // a separator.
  bool matches_path(std::string_view path) const { return match(path, true); }

  const std::string& text() const { return text_; }

 private:
  enum class Kind { literal, any_char, star, any_path, any_dirs, set };
  struct Token {
    Kind kind = Kind::literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // inclusive, for Kind::set
  };

  GlobPattern() = default;
  bool match(std::string_view text, bool path) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace host
