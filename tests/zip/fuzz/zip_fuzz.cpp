// libFuzzer target: opens the input as an archive and extracts every entry
// into a sink, as the install command would. Built and run by ./run.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zip/io.h"
#include "zip/zip.h"

namespace {

// Counts bytes instead of keeping them. A small input may legitimately
// decompress to a great deal, so each entry stops at a bound that keeps runs
// fast without hiding anything the reader does with the first bytes.
class CountingOutput final : public zipread::EntryOutput {
 public:
  platform::Status write(std::span<const std::uint8_t> data) override {
    if (data.size() > 8192) __builtin_trap();  // the copy buffer is 8 KiB
    written += data.size();
    if (written > (std::size_t{64} << 20)) return platform::Err{"enough"};
    return {};
  }
  std::size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = zipread::open_zip_archive(zipread::memory_input(std::span(data, size)));
  if (!archive) return 0;
  const std::size_t n = zipread::zip_entry_count(*archive);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = zipread::open_zip_entry(*archive, i);
    if (!entry) continue;
    const std::string path = zipread::zip_entry_safe_path(*entry);
    // A safe path never climbs out and never starts at a root.
    if (path.starts_with('/') || path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos ||
        path.ends_with("/..")) {
      __builtin_trap();
    }
    CountingOutput out;
    (void)zipread::copy_zip_entry(*entry, out);
  }
  return 0;
}
