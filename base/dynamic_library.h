#pragma once
// A shared library opened on first use instead of at process start. On Linux
// the libraries behind rarely used features (TLS and HTTP, digests, IDNA)
// pull in many others whose mapping dominated the start-up of a process that
// may never need them; on macOS the system keeps them in its shared cache and
// the callers link them directly instead.

#include <expected>
#include <string>
#include <string_view>

namespace vantorel::base {

class DynamicLibrary {
 public:
  // Opens `file`; the library stays loaded for the life of the process, as
  // its functions may run on any thread until exit. The error reads
  // "{what} could not be loaded: {the loader's message}".
  static std::expected<DynamicLibrary, std::string> open(const std::string& file, std::string_view what);

  // Points `out` at `symbol`; a missing symbol is kept for finish().
  template <typename Fn>
  void bind(const char* symbol, Fn& out) {
    void* found = lookup(symbol);
    if (found != nullptr) out = reinterpret_cast<Fn>(found);
  }

  // After the binds: an error "{what} could not be loaded: {file} lacks
  // {the first missing symbol}" (the library is closed again) when one was
  // missing.
  std::expected<void, std::string> finish();

 private:
  DynamicLibrary(void* handle, std::string file, std::string_view what)
      : handle_(handle), file_(std::move(file)), what_(what) {}
  void* lookup(const char* symbol);

  void* handle_;
  std::string file_;
  std::string what_;
  std::string missing_;
};

}  // namespace vantorel::base
