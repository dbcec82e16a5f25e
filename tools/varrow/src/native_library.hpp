#pragma once

#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varrow {

// The name and C type of one function exported by a library loaded at run time.
template <typename Signature> struct LibrarySymbol {
    using Type = Signature;
    const char* name;
};

// Owns one library loaded by full path. The library stays mapped for the life of the process even
// after destruction (threads it started may outlive every call into it).
class NativeLibrary {
public:
    // Loads exactly `path`, never a file found through the loader's search path, so a planted
    // library elsewhere on the path cannot stand in for it. Fails with the loader's message.
    [[nodiscard]] static std::expected<NativeLibrary, std::string> open(const std::filesystem::path& path);

    NativeLibrary(NativeLibrary&& other) noexcept;
    NativeLibrary& operator=(NativeLibrary&& other) noexcept;
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;
    ~NativeLibrary();

    // None when the library does not export the symbol.
    template <typename Signature>
    [[nodiscard]] std::optional<Signature*> get(const LibrarySymbol<Signature>& symbol) const {
        void* address = raw_symbol(symbol.name);
        if (address == nullptr) {
            return std::nullopt;
        }
        // Object and function pointers have one size on every platform Steam supports; memcpy
        // avoids the conditionally-supported cast.
        Signature* function = nullptr;
        static_assert(sizeof(function) == sizeof(address));
        std::memcpy(&function, &address, sizeof(function));
        return function;
    }

private:
    explicit NativeLibrary(void* handle) : handle_(handle) {}
    [[nodiscard]] void* raw_symbol(const char* name) const;

    void* handle_ = nullptr;
};

} // namespace varrow
