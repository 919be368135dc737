// What counts as an address and what as a local path, for the opener.
#include "host/url.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs an input with the exact reason why_not_a_local_path should give, or nullopt when
// the text counts as a local path. A colon alone does not make an address: a drive letter ("C:",
// "c:relative"), a leading digit, or a slash before the colon leaves the text a local path.
TEST(LocalPath, AddressesAndSharesAreNoLocalPaths) {
  // This is only the opening of the reason. Each address case appends its scheme as written, e.g.
  // "FILE" keeps its capitals.
  const std::string address = "it is an address (scheme \"";
  const std::string share = "it names a network share, not a local file path";
  const struct Case {
    const char* text;
    // nullopt means the text is accepted as a local path.
    std::optional<std::string> why;
  } cases[] = {
      // Local paths, in either system's form.
      {"/opt/Corlix Mail/Corlix Mail", std::nullopt},
      {"C:\\Users\\u\\AppData\\Local\\Corlix Mail\\Corlix Mail.exe", std::nullopt},
      {"C:/Users/u/Corlix Mail.exe", std::nullopt},
      {"c:relative\\on\\drive.exe", std::nullopt},
      {"C:", std::nullopt},
      {"Corlix Mail.exe", std::nullopt},
      {"./https://not-an-address", std::nullopt},
      {"/tmp/a:b", std::nullopt},
      {"1a://digits first is no scheme", std::nullopt},
      {"", std::nullopt},
      // Addresses: every scheme, of any case, also the file scheme.
      {"https://example.com/setup.exe", address + "https\"), not a local file path"},
      {"http://127.0.0.1:47831/app-5.zip", address + "http\"), not a local file path"},
      {"smb://server/share/app.exe", address + "smb\"), not a local file path"},
      {"javascript:alert(1)", address + "javascript\"), not a local file path"},
      {"file:///etc/passwd", address + "file\"), not a local file path"},
      {"FILE:C:/Windows/System32/calc.exe", address + "FILE\"), not a local file path"},
      {"mailto:support@example.com", address + "mailto\"), not a local file path"},
      {"ms-settings:", address + "ms-settings\"), not a local file path"},
      {"search-ms:query=x", address + "search-ms\"), not a local file path"},
      {"x-y.z+w:thing", address + "x-y.z+w\"), not a local file path"},
      {"ab:c", address + "ab\"), not a local file path"},
      // As a URL parser reads them: blanks before, tabs and line breaks inside.
      {"  https://example.com/", address + "https\"), not a local file path"},
      {"\x01\x1f https://example.com/", address + "https\"), not a local file path"},
      {"java\nscript:alert(1)", address + "javascript\"), not a local file path"},
      {"ht\ttps://example.com/", address + "https\"), not a local file path"},
      // Network shares.
      {"\\\\server\\share\\app.exe", share},
      {"//server/share/app.exe", share},
      {"\\/server/share", share},
      {"\\\\?\\UNC\\server\\share\\app.exe", share},
  };
  // The input is streamed into the failure message so that a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(host::why_not_a_local_path(c.text), c.why) << c.text;
}

TEST(AddressScheme, IsTheSchemeAsWrittenAndNeverADriveLetter) {
  // The scheme comes back in its written case, not lowered.
  EXPECT_EQ(host::address_scheme("HTTPS://x"), "HTTPS");
  // Only the text before the first colon is the scheme.
  EXPECT_EQ(host::address_scheme("urn:isbn:1"), "urn");
  // None of these has a scheme. A single letter before the colon reads as a drive letter. A slash,
  // a space or an empty name before the colon rules one out, and "x" and "" have no colon at all.
  for (const char* none : {"C:\\x", "C:", "/x:y", "x", ":x", "a b:c", ""}) {
    EXPECT_EQ(host::address_scheme(none), std::nullopt) << none;
  }
}

}  // namespace
