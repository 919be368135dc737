/*
 * Checks host::GlobPattern parsing and its two matchers. matches treats the text as one label,
 * where * and ? cross '/'. matches_path keeps * and ? within one path segment and lets ** span any
 * number of segments, including none. Malformed patterns are refused with the pattern quoted in
 * the error.
 */
#include "host/glob.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobPattern, MatchesLabelsAndPaths) {
  struct Case {
    const char* pattern;
    const char* text;
    bool label;  // matches()
    bool path;   // matches_path()
  } cases[] = {
      {"main", "main", true, true},
      {"main", "Main", false, false},
      {"main", "main2", false, false},
      {"ma?n", "main", true, true},
      {"m*", "main", true, true},
      {"*", "", true, true},
      {"*", "a/b", true, false},
      {"/home/*", "/home/u", true, true},
      {"/home/*", "/home/u/x", true, false},
      {"/home/**", "/home/u/x", true, true},
      {"**", "/any/path at all", true, true},
      {"**", "", true, true},
      {"/a/**/b", "/a/b", true, true},
      {"/a/**/b", "/a/x/y/b", true, true},
      {"/a/**/b", "/a/xb", false, false},
      {"[abc]1", "b1", true, true},
      {"[!abc]1", "b1", false, false},
      {"[^abc]1", "d1", true, true},
      {"w[0-9]", "w7", true, true},
      {"w[0-9]", "wx", false, false},
      {"[]]", "]", true, true},
      {"a?b", "a/b", true, false},
      {"https://*", "https://example.com/x", true, false},
  };
  for (const Case& c : cases) {
    const auto glob = host::GlobPattern::parse(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.label) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(glob->matches_path(c.text), c.path) << c.pattern << " ~ " << c.text << " (path)";
  }
}

TEST(GlobPattern, RefusesMalformedPatterns) {
  // The patterns refused: unclosed classes, ** joined to other characters in the same segment, and
  // a reversed range.
  for (const char* pattern : {"[abc", "a**", "**b", "/x/**y", "[z-a]", "[!"}) {
    const auto glob = host::GlobPattern::parse(pattern);
    ASSERT_FALSE(glob.ok()) << pattern;
    EXPECT_NE(glob.error().find(pattern), std::string::npos) << glob.error();
  }
}

TEST(GlobPattern, ManyStarsStayFast) {
  // Backtracking without memory would take ages on this; the memo keeps it quadratic.
  const auto glob = host::GlobPattern::parse("*a*a*a*a*a*a*a*a*a*a*a*b").value();
  // The text is 200 'a's with no 'b', so every split among the stars fails; this is the worst case
  // the memo has to bound.
  EXPECT_FALSE(glob.matches(std::string(200, 'a')));
}

}  // namespace
