// Which URIs count as the host's own or as web addresses, and what the
// opener hands to GIO.
#include <gtest/gtest.h>

#include "host/gtk/opener.h"
#include "host/gtk/origin.h"

namespace {

// Only the scheme decides, and case is ignored: any host under the corlix scheme is still the
// host's own. A longer scheme such as corlixx is not, and neither is a corlix URI placed inside an
// http path, because the scheme there is http. Empty input is not local either.
TEST(OriginTest, OnlyTheHostSchemeIsLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"corlix://localhost/index.html", true},
      {"CORLIX://localhost/assets/x.js", true},  // schemes ignore case
      {"corlix://elsewhere/index.html", true},   // still answered by the host
      {"corlixx://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:47831/corlix://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, local] : cases) EXPECT_EQ(host::is_local_uri(uri), local) << uri;
}

// Only http and https count, in any case. A blob: URI that wraps a corlix URI, data:, file: and
// httpx: are all rejected, and so is empty input.
TEST(OriginTest, WebAddressesAreHttpAndHttpsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:47831/app-5.zip", true},
      {"HTTPS://example.com/", true},
      {"corlix://localhost/index.html", false},
      {"file:///etc/hostname", false},
      {"blob:corlix://localhost/1", false},
      {"data:text/html,x", false},
      {"httpx://example.com/", false},
      {"", false},
  };
  for (const auto& [uri, web] : cases) EXPECT_EQ(host::is_web_uri(uri), web) << uri;
}

TEST(OriginTest, StartPageUriIsOnTheHostScheme) {
  // With or without a leading slash the page path gives the same URI, so no double slash follows
  // localhost.
  EXPECT_EQ(host::local_page_uri("index.html"), "corlix://localhost/index.html");
  EXPECT_EQ(host::local_page_uri("/index.html"), "corlix://localhost/index.html");
  EXPECT_TRUE(host::is_local_uri(host::local_page_uri("index.html")));
}

TEST(OpenerUriTest, PathsBecomeFileUrisAndAddressesStay) {
  // Absolute paths become file URIs with each space written as %20. Anything that already has a
  // scheme, such as https with a query or mailto, passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Corlix Mail/Corlix Mail", "file:///opt/Corlix%20Mail/Corlix%20Mail"},
      {"https://example.com/app/version.txt?x=1", "https://example.com/app/version.txt?x=1"},
      {"mailto:support@example.com", "mailto:support@example.com"},
  };
  for (const auto& [input, uri] : cases) EXPECT_EQ(host::gtk::uri_for_opening(input), uri) << input;
  // A drive letter is no scheme: "C:\..." is a (relative, here) path.
  EXPECT_TRUE(host::gtk::uri_for_opening("C:\\Apps\\Corlix Mail.exe").starts_with("file:///"));
}

}  // namespace
