#include "native_library.hpp"

#include <dlfcn.h>
#include <utility>

namespace varrow {

std::expected<NativeLibrary, std::string> NativeLibrary::open(const std::filesystem::path& path) {
    // RTLD_NOW: an unresolved dependency shows here, not halfway through a command.
    // RTLD_NODELETE: the library (Steam's, and the client it loads) may leave threads running past
    // its shutdown call; unmapping their code under them would crash the run at its very end.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* message = ::dlerror();
        return std::unexpected(std::string(message != nullptr ? message : "unknown loader error"));
    }
    return NativeLibrary(handle);
}

NativeLibrary::NativeLibrary(NativeLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

NativeLibrary& NativeLibrary::operator=(NativeLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

NativeLibrary::~NativeLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

void* NativeLibrary::raw_symbol(const char* name) const {
    return ::dlsym(handle_, name);
}

} // namespace varrow
