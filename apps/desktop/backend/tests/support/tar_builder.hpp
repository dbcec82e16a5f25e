/*
 * Assembles a tar archive in memory: each call appends one 512-byte ustar header and its padded
 * content, and finish adds the end blocks; the named helpers only choose type flag, mode and link
 * target for entry.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vextral::desktop::testing {

// Writes tar archives entry by entry (ustar headers), including entries no honest package holds.
class TarBuilder {
public:
    TarBuilder& file(std::string_view name, std::string_view content, unsigned mode = 0644) {
        return entry('0', name, content, mode, "");
    }
    TarBuilder& folder(std::string_view name) { return entry('5', name, "", 0755, ""); }
    TarBuilder& symlink(std::string_view name, std::string_view target) {
        return entry('2', name, "", 0777, target);
    }
    TarBuilder& hard_link(std::string_view name, std::string_view target) {
        return entry('1', name, "", 0644, target);
    }
    TarBuilder& device(std::string_view name) { return entry('3', name, "", 0600, ""); }
    // A GNU long-name entry naming the next entry.
    TarBuilder& long_name(std::string_view name) {
        // The content is the full name plus a closing NUL, standing in for the next header's name
        // field, which keeps only 100 bytes.
        return entry('L', "././@LongLink", std::string(name) + '\0', 0, "");
    }

    TarBuilder& entry(char type, std::string_view name, std::string_view content, unsigned mode,
                      std::string_view link) {
        std::string header(512, '\0');
        header.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
        write_octal(header, 100, 8, mode);
        write_octal(header, 108, 8, 0);
        write_octal(header, 116, 8, 0);
        write_octal(header, 124, 12, content.size());
        write_octal(header, 136, 12, 1'700'000'000);
        header[156] = type;
        header.replace(157, std::min<std::size_t>(link.size(), 100), link.substr(0, 100));
        header.replace(257, 6, std::string_view("ustar\0", 6));
        header.replace(263, 2, "00");
        // The checksum is summed with its own field as eight spaces; the largest sum, 512 × 255 =
        // 130560, fits the six octal digits written below.
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        for (const char c : header) {
            sum += static_cast<unsigned char>(c);
        }
        write_octal(header, 148, 7, sum);
        bytes_ += header;
        bytes_ += content;
        // Pads to the block size: 700 bytes of content get 324 zero bytes, 512 or 0 bytes get
        // none.
        bytes_.append((512 - content.size() % 512) % 512, '\0');
        return *this;
    }

    // The archive with its two closing zero blocks.
    [[nodiscard]] std::string finish() const { return bytes_ + std::string(1024, '\0'); }

private:
    // Writes width − 1 zero-padded octal digits and a closing NUL, so mode 0644 in an 8-byte field
    // becomes 0000644.
    static void write_octal(std::string& header, std::size_t offset, std::size_t width, std::uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                      static_cast<unsigned long long>(value));
        header.replace(offset, width - 1, text);
        header[offset + width - 1] = '\0';
    }

    std::string bytes_;
};

} // namespace vextral::desktop::testing
