// Decodes a few MiB of Deflate64 data made by 7-Zip several times over and
// prints the output rate. Usage: deflate64_bench [7z-binary]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zip/decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text, counters and copies from far back: the shape of an application's
// files, compressible about 3:1.
Bytes sample(std::size_t size) {
  static const char* const kWords[] = {"mail ", "server ", "account ", "inbox ", "the ", "message ",
                                       "folder ", "sync ", "of ", "and ", "settings\n", "reply "};
  // A fixed seed gives the same content, and so the same archive, on every run.
  std::mt19937 rng(42);
  Bytes out;
  while (out.size() < size) {
    // Pieces ask for 512 to 20,511 bytes; a text piece may overshoot by part of a word.
    const std::size_t piece = 512 + rng() % 20000;
    switch (rng() % 4) {
      case 0:
        for (std::size_t n = 0; n < piece;)
          for (const char* w = kWords[rng() % std::size(kWords)]; *w; ++w, ++n) out.push_back(static_cast<std::uint8_t>(*w));
        break;
      case 1:
        for (std::uint32_t v = rng(), n = 0; n < piece / 4; ++n, v += 5)
          for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        break;
      case 2:
        for (std::size_t n = 0; n < piece / 8; ++n) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 3:
        // Copies wait until more than 65,536 bytes exist so `from` stays in range: at 65,537 bytes
        // the farthest start is 65,537 − 1 − 65,534 = 2.
        if (out.size() > 65536) {
          // The source lies 1 to 65,535 bytes back, inside Deflate64's 64 KiB window; when it is
          // closer than the piece length, the copy runs on into bytes it has just appended.
          const std::size_t from = out.size() - 1 - rng() % 65535;
          for (std::size_t n = 0; n < piece; ++n) out.push_back(out[from + n]);
        }
        break;
    }
  }
  // Trims the last piece's overshoot.
  out.resize(size);
  return out;
}

// Feeds the stream from memory so that only decoding is timed; it keeps a reference, so the vector
// must outlive it.
class MemorySource final : public zipread::ByteSource {
 public:
  explicit MemorySource(const Bytes& data) : data_(data) {}
  platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Once everything is served each read returns 0, the end the decode loop waits for.
    const std::size_t n = std::min(buffer.size(), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  std::size_t pos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : "7zz";
  const Bytes content = sample(32u << 20);
  const std::string dir = "/tmp/deflate64-bench";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  std::ofstream(dir + "/in.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  const std::string command =
      "cd " + dir + " && " + tool + " a -tzip -mm=Deflate64 -mx=9 -bso0 -bsp0 out.zip in.bin >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "7-Zip failed: %s\n", command.c_str());
    return 1;
  }
  std::ifstream zip_file(dir + "/out.zip", std::ios::binary);
  const Bytes zip((std::istreambuf_iterator<char>(zip_file)), std::istreambuf_iterator<char>());
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | zip[at + i];
    return v;
  };
  // The single entry's data follows the local header at offset 0: 30 fixed bytes, then the name
  // (length at 26) and the extra field (length at 28); the compressed size is at 18.
  const std::size_t start = 30 + le(26, 2) + le(28, 2);
  const Bytes stream(zip.begin() + static_cast<std::ptrdiff_t>(start),
                     zip.begin() + static_cast<std::ptrdiff_t>(start + le(18, 4)));
  std::system(("rm -rf " + dir).c_str());

  Bytes out(65536);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    // Each round needs a fresh source and decoder, because the previous ones are at the end.
    MemorySource source(stream);
    auto decoder = zipread::make_deflate64_decoder(source);
    std::size_t total = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      auto n = decoder->read(out);
      if (!n) {
        std::fprintf(stderr, "decode failed: %s\n", n.error().c_str());
        return 1;
      }
      if (*n == 0) break;
      total += *n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Only the length is compared, not the bytes.
    if (total != content.size()) {
      std::fprintf(stderr, "decoded %zu bytes, expected %zu\n", total, content.size());
      return 1;
    }
    // MB/s of output, e.g. 33,554,432 bytes in 0.1 s gives 335.5; the best round is kept.
    best = std::max(best, total / seconds / 1e6);
  }
  std::printf("deflate64: %zu -> %zu bytes, best of 5: %.0f MB/s\n", stream.size(), content.size(), best);
  return 0;
}
