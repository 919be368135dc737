// The program's entry: puts the installer together and hands the main thread
// to the host, whose event loop ends the process when the last window is gone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "config/startup.h"
#include "host/host.h"
#include "src/dispatch.h"

namespace {

// Exhausted memory ends the process on the spot, as with no handler at all,
// but says how much was asked for; nothing unwinds, and it is not the exit
// code of a start-up failure.
[[noreturn]] void out_of_memory(std::size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}

void* allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  out_of_memory(size);
}

// Over-aligned blocks come from malloc too, with the block's own start kept
// just before the aligned address; the C libraries' aligned allocators differ
// (aligned_alloc against _aligned_malloc/_aligned_free), this does not.
void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  const std::size_t extra = alignment - 1 + sizeof(void*);
  if (size > SIZE_MAX - extra) out_of_memory(size);
  void* block = std::malloc(size + extra);
  if (block == nullptr) out_of_memory(size);
  const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  void* aligned = reinterpret_cast<void*>((start + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
  static_cast<void**>(aligned)[-1] = block;
  return aligned;
}

void free_aligned(void* p) {
  if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

struct FatalError {
  std::string text;
};

// The real host behind the start-up sequence.
class RunningHost final : public config::StartupHost {
 public:
  void register_service(std::unique_ptr<host::Service> service) override {
    host_.register_service(std::move(service));
  }
  void set_command_handler(host::CommandHandler handler) override {
    host_.set_command_handler(std::move(handler));
  }
  std::string run_host(host::AppContext context) override { return host::run_host(host_, std::move(context)); }

 private:
  host::Host host_;
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }

void installer_main() {
  RunningHost host;
  std::string fatal = config::start_installer(host, installer::handle_invoke);
  throw FatalError{std::move(fatal)};
}

// The arguments are not looked at: the installer has no options.
int process_entry(int, char**) {
  try {
    installer_main();
  } catch (const FatalError& error) {
    std::fprintf(stderr, "%s\n", error.text.c_str());
    return 101;
  }
  return 0;
}

int main(int argc, char** argv) { return process_entry(argc, argv); }
