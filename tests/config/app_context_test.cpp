/*
 * Checks the context the installer compiles in: package identity and parsed version, its single
 * window's settings, security and build values, assets, access rules and the window icon. The icon
 * is compared with the largest image of icons/icon.ico, read from ICON_ICO and decoded with
 * libpng. The URL and semver parsers are tried on good and bad inputs.
 */
#include "config/app_context.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a missing file gives an empty vector, which the size assertion
// then rejects.
Bytes read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads little-endian: the loop starts at the highest byte, so the first byte ends up lowest. For
// example, bytes 06 00 read with n = 2 give 6. Using at() turns a read past the end into an
// exception instead of a bad read.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Every value here is compiled in, so any change to the configuration must be made here too.
TEST(AppContext, HoldsTheCompiledInValues) {
  const host::AppContext context = config::build_app_context();
  EXPECT_EQ(context.package.product_name, "CorlixMailSetup");
  EXPECT_EQ(context.package.version_text, "0.1.0");
  EXPECT_EQ(context.package.identifier, "com.installer.app");
  EXPECT_EQ(context.package.package_name, "installer");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_TRUE(context.package.version.pre.empty() && context.package.version.build.empty());

  ASSERT_EQ(context.windows.size(), 1u);
  const host::WindowSettings& w = context.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.title, "Corlix Mail Setup");
  EXPECT_EQ(w.width, 1380.0);
  EXPECT_EQ(w.height, 840.0);
  EXPECT_TRUE(w.center && w.create && w.maximizable && w.minimizable && w.closable && w.visible && w.focus);
  EXPECT_FALSE(w.resizable || w.fullscreen || w.maximized || w.transparent || w.always_on_top);
  EXPECT_TRUE(w.incognito && w.drag_drop_enabled && w.javascript_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);

  EXPECT_FALSE(context.security.content_security_policy.has_value());
  EXPECT_FALSE(context.security.freeze_prototype || context.security.local_file_protocol);
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.build.dev_url.scheme, "http");
  EXPECT_EQ(context.build.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  ASSERT_TRUE(context.access);
  EXPECT_EQ(context.access->manifests().size(), 14u);
  EXPECT_EQ(context.default_window_icon.width, 256u);
  EXPECT_EQ(context.default_window_icon.height, 256u);
  // Referenced in place, not copied.
  EXPECT_EQ(context.default_window_icon.rgba.data(), config::window_icon_rgba().data());
}

// The window icon against the 256 x 256 image of icons/icon.ico decoded by
// libpng, which the build step does not use.
TEST(WindowIcon, EqualsTheLargestImageOfTheIconGroup) {
  // An ICO file starts with a 6-byte header holding the image count at offset 4, followed by one
  // 16-byte directory entry per image.
  const Bytes ico = read(ICON_ICO);
  ASSERT_GE(ico.size(), 6u);
  const std::uint32_t count = le(ico, 4, 2);
  ASSERT_EQ(count, 6u);
  struct Entry {
    unsigned edge;
    std::uint32_t bytes;
  } expected[] = {{0, 0}, {128, 67624}, {64, 16936}, {48, 9640}, {32, 4264}, {16, 1128}};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    EXPECT_EQ(ico[e], expected[i].edge);
    EXPECT_EQ(le(ico, e + 4, 2), 1u);   // planes
    EXPECT_EQ(le(ico, e + 6, 2), 32u);  // bits per pixel
    if (i > 0) {
      EXPECT_EQ(le(ico, e + 8, 4), expected[i].bytes) << i;
      const std::uint32_t at = le(ico, e + 12, 4);
      EXPECT_EQ(le(ico, at, 4), 40u);                       // header size
      EXPECT_EQ(le(ico, at + 8, 4), 2 * expected[i].edge);  // height doubled for the mask
    }
  }
  // Entry 0's byte count and offset locate the PNG data inside the file.
  const std::uint32_t size = le(ico, 6 + 8, 4), offset = le(ico, 6 + 12, 4);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, ico.data() + offset, size));
  ASSERT_EQ(image.width, 256u);
  ASSERT_EQ(image.height, 256u);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE for 256 x 256 RGBA is 256 * 256 * 4 = 262144 bytes, the size asserted for the
  // compiled pixels.
  Bytes decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));

  const auto pixels = config::window_icon_rgba();
  ASSERT_EQ(pixels.size(), 262144u);
  // Byte-for-byte equal, alpha included.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded.begin(), decoded.end()));
  // The mark is green on a transparent ground.
  EXPECT_EQ(pixels[3], 0u);
  bool green = false;
  // Passes if any pixel is fully opaque with exactly the three colour bytes given.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    green = green || (pixels[i] == 0x0D && pixels[i + 1] == 0xF1 && pixels[i + 2] == 0x89 && pixels[i + 3] == 255);
  }
  EXPECT_TRUE(green);
}

TEST(CompiledInParsers, AcceptGoodValuesAndRefuseBadOnes) {
  // The host comes back in lower case and the port as a number. Among the bad inputs are a missing
  // scheme, a port over 65535, a port that is not a number and a scheme that starts with a digit.
  const auto url = host::parse_url("http://LocalHost:5173/path?q=1#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(5173));
  EXPECT_EQ(url->path, "/path");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");
  // An IPv6 host keeps its brackets.
  EXPECT_EQ(host::parse_url("http://[::1]:80")->host, "[::1]");
  for (const char* bad : {"", "localhost:5173", "/relative", "http://", "http://h:99999/", "http://h:x/", "1http://h"}) {
    EXPECT_FALSE(host::parse_url(bad).ok()) << bad;
  }

  // The pre-release part follows '-' and the build part follows '+'. Leading zeros ("01.1.0",
  // "0.1.0-01"), an empty pre-release and a fourth number are refused.
  const auto v = host::parse_semver("1.22.333-rc.1+build.5");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  for (const char* bad : {"", "0.1", "0.1.", "01.1.0", "0.1.0-", "0.1.0-01", "a.b.c", "0.1.0.0"}) {
    EXPECT_FALSE(host::parse_semver(bad).ok()) << bad;
  }
}

}  // namespace
