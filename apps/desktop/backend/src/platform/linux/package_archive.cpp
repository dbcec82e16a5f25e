/*
 * Unpacks a gzip-compressed tar archive held in memory into a new folder. unpack_package inflates
 * the archive in 64 KiB pieces and feeds each to Unpacker, a state machine over tar headers,
 * bodies and padding. Unpacker creates files and folders through Tree, which walks descriptor by
 * descriptor with O_NOFOLLOW, so nothing is written through a link. Symbolic links are only
 * collected during the stream. finish creates them after every file and folder exists and each
 * target has been checked, and then optionally syncs the folders to disk. The size and entry-count
 * limits from UnpackOptions are checked as bytes arrive.
 */
#include "platform/linux/package_archive.hpp"

#include "platform/linux/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <zlib.h>

namespace vextral::desktop::platform {
namespace {

// This is the tar block size: every header is one block, and each body is padded up to a multiple
// of it.
constexpr std::size_t block = 512;
// Inflated bytes handed to the tar reader at a time; also how often a stop request is noticed.
constexpr std::size_t inflate_chunk = std::size_t{64} * 1024;

std::unexpected<ArchiveError> fail(ArchiveProblem problem, std::string detail) {
    return std::unexpected(ArchiveError{problem, std::move(detail)});
}

// Parts are joined with '/'. No parts give "", which is how the unpack folder itself is keyed in
// kinds_, folders_ and the Tree cache.
std::string joined(std::span<const std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += part;
    }
    return out;
}

// An entry name as its plain parts: "" and "." parts are dropped, so "./" names the tree itself
// (no parts) and "./bin/x" is "bin/x". Absolute names, ".." parts and NUL bytes are refused.
std::expected<std::vector<std::string>, ArchiveError> entry_parts(std::string_view name) {
    // For example, "./a//b/./c" gives {a, b, c}, and "." gives no parts. "a/../b" is refused
    // outright even though it would stay inside.
    if (name.empty()) {
        return fail(ArchiveProblem::damaged, "the archive holds an entry without a name");
    }
    if (name.front() == '/') {
        return fail(ArchiveProblem::unsafe, fmt::format("the archive names the absolute path {}", name));
    }
    if (name.find('\0') != std::string_view::npos) {
        return fail(ArchiveProblem::unsafe, "the archive names an entry with a NUL byte");
    }
    std::vector<std::string> parts;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const auto part = name.substr(0, slash);
        if (part == "..") {
            return fail(ArchiveProblem::unsafe,
                        fmt::format("the archive names an entry outside the folder: {}", std::string(name)));
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        name.remove_prefix(slash + 1);
    }
    return parts;
}

// Whether a link at `where` pointing to `target` keeps every lookup inside the tree: the target is
// relative and never climbs above the tree. Names alone say where a ".." leads only until the lookup
// passes through a link; after that it is taken from wherever the link leads ("d/up" -> "..", then
// "x" -> "d/up/.." would lead beside the tree), so a ".." after another link of the archive is
// refused. Going down through a link is safe: that link is held to the same rule.
bool link_stays_inside(std::span<const std::string> where, std::string_view target,
                       const std::unordered_set<std::string>& links) {
    // Example: a link at {d, l} with target "../x" starts from {d}; ".." gives {}, then "x" gives
    // {x}, so it is accepted. Target "../../x" reaches ".." with `at` empty and is refused.
    // Absolute and empty targets are refused before any step.
    if (target.empty() || target.front() == '/') {
        return false;
    }
    std::vector<std::string_view> steps;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto step = target.substr(0, slash);
        if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        target.remove_prefix(slash + 1);
    }
    // `at` starts as a copy of the link's location and then moves with each step of the target.
    std::vector<std::string> at(where.begin(), where.end());
    if (!at.empty()) {
        at.pop_back(); // a link's target starts from the folder that holds it
    }
    bool through_link = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (through_link || at.empty()) {
                return false;
            }
            at.pop_back();
            continue;
        }
        at.emplace_back(steps[i]);
        // Only a step that is followed by further steps can pass through a link; a link as the
        // last step is only the end point. `links` holds every link of the archive, since finish
        // calls this after the whole stream is read.
        through_link = through_link || (i + 1 < steps.size() && links.contains(joined(at)));
    }
    return true;
}

// The new folder and everything below it, reached only through descriptors: each step opens one
// plain name below a folder already open with O_NOFOLLOW, so a link on the way is refused rather
// than followed. That is what openat2's RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS guarantees, without
// needing a kernel (or a container's seccomp profile) that allows openat2.
class Tree {
public:
    // The root descriptor stays open for the Tree's lifetime; every path is resolved relative to
    // it.
    explicit Tree(UniqueFd root) : root_(std::move(root)) {}

    [[nodiscard]] int root() const { return root_.get(); }

    // The folder `parts` below the root, made where missing.
    std::expected<int, ArchiveError> folder(std::span<const std::string> parts, std::string_view entry) {
        const std::string path = joined(parts);
        if (cached_.valid() && cached_path_ == path) {
            return cached_.get();
        }
        // A fresh descriptor for the root is opened, so the walk can replace `current` at each
        // step while root_ stays open.
        UniqueFd current(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!current.valid()) {
            return fail(ArchiveProblem::cannot_write, "could not open the folder being unpacked");
        }
        for (const auto& part : parts) {
            // EEXIST is accepted here, because an existing folder is fine. The openat below
            // decides whether what exists is really a folder.
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
                return fail(ArchiveProblem::cannot_write, fmt::format("could not create the folder of {}: {}",
                                                                      entry, std::strerror(errno)));
            }
            UniqueFd next(
                ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
                // ELOOP means the part is a link and ENOTDIR means it is a file. Either one is
                // reported as unsafe rather than as a write failure.
                if (errno == ELOOP || errno == ENOTDIR) {
                    return fail(ArchiveProblem::unsafe,
                                fmt::format("the archive puts {} under a link or a file", entry));
                }
                return fail(ArchiveProblem::cannot_write,
                            fmt::format("could not open the folder of {}: {}", entry, std::strerror(errno)));
            }
            current = std::move(next);
        }
        cached_ = std::move(current);
        cached_path_ = path;
        // try_emplace keeps the first record for each path, so sync_folders visits each folder
        // once. The key "" stands for the root itself.
        folders_.try_emplace(path, parts.begin(), parts.end());
        return cached_.get();
    }

    // Every folder an entry was made in, flushed to disk.
    std::expected<void, ArchiveError> sync_folders() {
        // The root is synced first, then each recorded folder is reopened through folder(),
        // because the Tree keeps only one folder descriptor open at a time.
        if (::fsync(root_.get()) != 0) {
            return fail(ArchiveProblem::cannot_write,
                        fmt::format("could not sync the folder: {}", std::strerror(errno)));
        }
        for (const auto& [path, parts] : folders_) {
            const auto folder = this->folder(parts, path);
            if (!folder) {
                return std::unexpected(folder.error());
            }
            if (::fsync(*folder) != 0) {
                return fail(ArchiveProblem::cannot_write,
                            fmt::format("could not sync the folder {}: {}", path, std::strerror(errno)));
            }
        }
        return {};
    }

private:
    UniqueFd root_;
    UniqueFd cached_;
    std::string cached_path_;
    std::map<std::string, std::vector<std::string>> folders_;
};

// The text ends at the first NUL. A field that fills its full length without a NUL is taken whole.
std::string_view field(std::span<const char, block> header, std::size_t offset, std::size_t length) {
    std::string_view value(header.data() + offset, length);
    return value.substr(0, value.find('\0'));
}

// Leading spaces and trailing spaces or NULs are trimmed first. For example, " 000644\0" gives
// 420, and a field of only spaces or NULs gives none.
std::optional<std::uint64_t> octal(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A numeric field: octal text, or GNU's base-256 form (high bit of the first byte set) for values
// that do not fit; a negative or oversized base-256 value is refused.
std::optional<std::uint64_t> number(std::span<const char, block> header, std::size_t offset,
                                    std::size_t length) {
    // When the first byte's high bit (0x80) is set, the field is base-256. The 0x40 bit is the
    // sign of that form, so a set bit means a negative value, which is refused. The low six bits
    // of the first byte are the top bits, and each later byte is shifted in big-endian order.
    const auto first = static_cast<unsigned char>(header[offset]);
    if ((first & 0x80) == 0) {
        return octal(std::string_view(header.data() + offset, length));
    }
    if ((first & 0x40) != 0) {
        return std::nullopt;
    }
    std::uint64_t value = first & 0x3f;
    for (std::size_t i = 1; i < length; ++i) {
        // The check comes before the shift, so a value that would lose its top bits is refused
        // rather than wrapped.
        if (value > (UINT64_MAX >> 8)) {
            return std::nullopt;
        }
        value = (value << 8) | static_cast<unsigned char>(header[offset + i]);
    }
    return value;
}

// The stored checksum must match the header's byte sum, taken unsigned (POSIX) or signed (what
// some old tar programs wrote).
bool checksum_ok(std::span<const char, block> header) {
    // The checksum field itself (bytes 148 to 155) is summed as eight spaces. A byte 0xE9 adds 233
    // to the unsigned sum and -23 to the signed one, so either form of writer matches.
    const auto stored = octal(std::string_view(header.data() + 148, 8));
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
        const char c = (i >= 148 && i < 156) ? ' ' : header[i];
        unsigned_sum += static_cast<unsigned char>(c);
        signed_sum += static_cast<signed char>(c);
    }
    return stored && (*stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum);
}

// An all-zero block marks the end of the archive. Only the first one is read; after it, feed
// ignores whatever follows.
bool all_zero(std::span<const char, block> header) {
    return std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; });
}

// These are the pax values that apply to the next real entry; a value that is absent leaves the
// header's own field in use.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::string> link;
    std::optional<std::uint64_t> size;
};

// "length key=value\n" records (POSIX pax extended header); only path, linkpath and size matter.
std::expected<PaxValues, ArchiveError> read_pax(std::string_view records) {
    // Each record's length counts its own digits, the space and the newline. For "11 path=ab\n",
    // the length is 11, the record is substr(3, 7) = "path=ab", and 11 bytes are removed before
    // the next record. Unknown keys are skipped.
    PaxValues values;
    while (!records.empty()) {
        const auto space = records.find(' ');
        std::size_t length = 0;
        if (space == std::string_view::npos ||
            std::from_chars(records.data(), records.data() + space, length).ec != std::errc{} ||
            length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
            return fail(ArchiveProblem::damaged, "the archive has a damaged pax header");
        }
        const auto record = records.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals == std::string_view::npos) {
            return fail(ArchiveProblem::damaged, "the archive has a damaged pax header");
        }
        const auto key = record.substr(0, equals);
        const auto value = record.substr(equals + 1);
        if (key == "path") {
            values.path = std::string(value);
        } else if (key == "linkpath") {
            values.link = std::string(value);
        } else if (key == "size") {
            std::uint64_t parsed = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
                return fail(ArchiveProblem::damaged, "the archive has a damaged pax size");
            }
            values.size = parsed;
        }
        records.remove_prefix(length);
    }
    return values;
}

// Reads the inflated tar stream piece by piece and makes each entry as it goes: a file's body is
// written while it arrives, so nothing but one header and one piece of metadata is ever held.
class Unpacker {
public:
    // Both references are kept, so `tree` and `options` must outlive the Unpacker.
    Unpacker(Tree& tree, const UnpackOptions& options) : tree_(tree), limits_(options) {}

    std::expected<void, ArchiveError> feed(std::string_view bytes) {
        // consumed_ counts every inflated byte, headers and padding included. The subtraction form
        // avoids overflow, and it holds because consumed_ only grows after passing this check.
        if (bytes.size() > limits_.max_unpacked_bytes - consumed_) {
            return fail(ArchiveProblem::too_large, "the archive unpacks to more than the allowed size");
        }
        consumed_ += bytes.size();
        while (!bytes.empty()) {
            switch (reading_) {
            case Reading::header: {
                // A header may arrive split across calls; header_fill_ keeps how much of the 512
                // bytes are already in header_.
                const auto take = std::min(block - header_fill_, bytes.size());
                std::copy_n(bytes.data(), take, header_.data() + header_fill_);
                header_fill_ += take;
                bytes.remove_prefix(take);
                if (header_fill_ == block) {
                    header_fill_ = 0;
                    if (auto started = start_entry(); !started) {
                        return started;
                    }
                }
                break;
            }
            case Reading::body: {
                // body_left_ may be larger than size_t allows, so the minimum is taken in 64 bits
                // before narrowing.
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, bytes.size()));
                if (auto used = use_body(bytes.substr(0, take)); !used) {
                    return used;
                }
                body_left_ -= take;
                bytes.remove_prefix(take);
                if (body_left_ == 0) {
                    if (auto ended = end_body(); !ended) {
                        return ended;
                    }
                }
                break;
            }
            case Reading::padding: {
                // Padding brings the body up to the next block boundary; its bytes are skipped.
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(padding_left_, bytes.size()));
                padding_left_ -= take;
                bytes.remove_prefix(take);
                if (padding_left_ == 0) {
                    reading_ = Reading::header;
                }
                break;
            }
            case Reading::trailer:
                // After the end marker: the rest of the last tar record, read only to finish the
                // gzip stream and its check.
                return {};
            }
        }
        return {};
    }

    // Once the whole stream is read: the links, then everything made durable.
    std::expected<void, ArchiveError> finish(const std::function<bool()>& stop_requested) {
        // Only the end marker leads to the trailer state. A stream that ends anywhere else, even
        // on a block boundary, counts as cut short.
        if (reading_ != Reading::trailer) {
            return fail(ArchiveProblem::damaged, "the archive is cut short");
        }
        // Links are made only now, after every file and folder exists. That way no entry of the
        // archive can be written through one of its own links, and link_stays_inside sees every
        // link name.
        for (const auto& link : links_) {
            if (stop_requested && stop_requested()) {
                return fail(ArchiveProblem::stopped, "stopped");
            }
            const auto name = joined(link.parts);
            if (!link_stays_inside(link.parts, link.target, link_names_)) {
                return fail(ArchiveProblem::unsafe,
                            fmt::format("the link {} points outside the folder ({})", name, link.target));
            }
            // The parts are never empty here, because start_entry refuses a link naming the folder
            // itself. The parent is reached through Tree, so it cannot pass through a link.
            const auto folder = tree_.folder(std::span(link.parts).first(link.parts.size() - 1), name);
            if (!folder) {
                return std::unexpected(folder.error());
            }
            if (::symlinkat(link.target.c_str(), *folder, link.parts.back().c_str()) != 0) {
                // EEXIST can arise when a later entry made a folder under the link's name; for
                // example, "l/x" creates folder "l" before link "l" is attempted.
                if (errno == EEXIST) {
                    return fail(ArchiveProblem::unsafe, fmt::format("the archive names {} twice", name));
                }
                return fail(ArchiveProblem::cannot_write,
                            fmt::format("could not create the link {}: {}", name, std::strerror(errno)));
            }
        }
        // The version must be whole on disk before anything switches to it: every file was synced
        // as it was closed, the folders that name them are synced here.
        if (auto synced = limits_.flush_to_disk ? tree_.sync_folders() : std::expected<void, ArchiveError>{};
            !synced) {
            return synced;
        }
        return {};
    }

private:
    // The states follow one another as header, body, padding, header, and so on; trailer is final.
    // BodyUse tells use_body and end_body what the current body is for.
    enum class Reading { header, body, padding, trailer };
    enum class BodyUse { file, metadata, skip };
    struct Link {
        std::vector<std::string> parts;
        std::string target;
    };

    // Each full header block is dispatched here. 'L' (GNU long name), 'K' (GNU long link) and 'x'
    // (pax) bodies are collected as metadata for the next entry, and 'g' is skipped. Regular
    // files, folders and symbolic links are made or recorded; every other type is refused.
    std::expected<void, ArchiveError> start_entry() {
        const std::span<const char, block> header(header_);
        if (all_zero(header)) {
            reading_ = Reading::trailer;
            return {};
        }
        if (!checksum_ok(header)) {
            return fail(ArchiveProblem::damaged, "the archive has a damaged header");
        }
        // Metadata and skipped entries count too, so a run of pax headers cannot escape the limit.
        if (++entries_ > limits_.max_entries) {
            return fail(ArchiveProblem::too_large, "the archive has too many entries");
        }
        const char type = header[156];
        auto size = number(header, 124, 12);
        if (!size) {
            return fail(ArchiveProblem::damaged, "the archive has a damaged header");
        }
        if (type == 'L' || type == 'K' || type == 'x') {
            // The metadata body is held in memory whole, so its size is capped before any byte of
            // it is kept.
            if (*size > limits_.max_metadata_bytes) {
                return fail(ArchiveProblem::too_large, "the archive has an overlong name or pax header");
            }
            metadata_type_ = type;
            metadata_.clear();
            return begin_body(BodyUse::metadata, *size);
        }
        if (type == 'g') {
            return begin_body(BodyUse::skip, *size); // global pax defaults carry nothing used here
        }

        // Values from the preceding metadata entries override this header's fields. They are then
        // cleared, so they apply to this entry only.
        std::string name = next_name_ ? std::move(*next_name_) : header_name(header);
        std::string link = next_link_ ? std::move(*next_link_) : std::string(field(header, 157, 100));
        if (next_size_) {
            size = next_size_;
        }
        next_name_.reset();
        next_link_.reset();
        next_size_.reset();
        // The body size is checked against the remaining budget before the file is created, so an
        // oversized entry fails without leaving an empty file.
        if (*size > limits_.max_unpacked_bytes - consumed_) {
            return fail(ArchiveProblem::too_large, "the archive unpacks to more than the allowed size");
        }
        auto parts = entry_parts(name);
        if (!parts) {
            return std::unexpected(parts.error());
        }
        const std::string key = joined(*parts);
        switch (type) {
        // '0', the old NUL type and '7' are all unpacked as regular files.
        case '0':
        case '\0':
        case '7':
            if (auto made = make_file(*parts, key, header); !made) {
                return made;
            }
            return begin_body(BodyUse::file, *size);
        // A folder's body, if it has one, is skipped.
        case '5':
            if (auto made = make_folder(*parts, key); !made) {
                return made;
            }
            return begin_body(BodyUse::skip, *size);
        case '2':
            // A link may not name the unpack folder itself, and may not reuse any earlier name;
            // emplace fails if the name was already a file, folder or link.
            if (parts->empty() || !kinds_.emplace(key, '2').second) {
                return fail(ArchiveProblem::unsafe,
                            fmt::format("the archive names {} twice", parts->empty() ? "the folder" : key));
            }
            link_names_.insert(key);
            links_.push_back(Link{std::move(*parts), std::move(link)});
            return begin_body(BodyUse::skip, *size);
        case '1':
            return fail(ArchiveProblem::unsafe, fmt::format("the archive holds the hard link {}", key));
        default:
            return fail(
                ArchiveProblem::unsafe,
                fmt::format("the archive holds {}, which is neither a file, a folder nor a link", key));
        }
    }

    // The ustar prefix field holds the start of long names only in POSIX headers; GNU headers keep
    // other data there.
    static std::string header_name(std::span<const char, block> header) {
        // The prefix is used only when the magic is "ustar" followed by NUL. GNU's "ustar  " magic
        // fails the 6-byte compare, so its name field is taken alone.
        const auto name = field(header, 0, 100);
        if (std::string_view(header.data() + 257, 6) != std::string_view("ustar\0", 6)) {
            return std::string(name);
        }
        const auto prefix = field(header, 345, 155);
        return prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }

    // A file is created only in a folder reached through Tree. The name must be new both in kinds_
    // and on disk, and the descriptor stays in file_ until end_body closes it.
    std::expected<void, ArchiveError> make_file(const std::vector<std::string>& parts, const std::string& key,
                                                std::span<const char, block> header) {
        if (parts.empty()) {
            return fail(ArchiveProblem::unsafe, "the archive names the folder itself as a file");
        }
        if (!kinds_.emplace(key, '0').second) {
            return fail(ArchiveProblem::unsafe, fmt::format("the archive names {} twice", key));
        }
        const auto folder = tree_.folder(std::span(parts).first(parts.size() - 1), key);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        // The mode decides only the execute bits. Any x bit gives 0755, otherwise 0644; an
        // unreadable mode gives 0644. The process umask still applies when the file is created.
        const auto mode = number(header, 100, 8).value_or(0644);
        const mode_t permissions = (mode & 0111) != 0 ? 0755 : 0644;
        // O_EXCL and O_NOFOLLOW: whatever is already there, a link included, is refused, never
        // written through.
        file_ = UniqueFd(::openat(*folder, parts.back().c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
        if (!file_.valid()) {
            if (errno == EEXIST) {
                return fail(ArchiveProblem::unsafe, fmt::format("the archive names {} twice", key));
            }
            return fail(ArchiveProblem::cannot_write,
                        fmt::format("could not create {}: {}", key, std::strerror(errno)));
        }
        file_name_ = key;
        return {};
    }

    // The folder is created at once, and its path is recorded by Tree for syncing.
    std::expected<void, ArchiveError> make_folder(const std::vector<std::string>& parts,
                                                  const std::string& key) {
        if (parts.empty()) {
            return {}; // "./": the folder being unpacked into
        }
        // A folder may be listed again; a name that was a file or a link may not become one.
        if (const auto [at, added] = kinds_.emplace(key, '5'); !added && at->second != '5') {
            return fail(ArchiveProblem::unsafe, fmt::format("the archive names {} twice", key));
        }
        const auto folder = tree_.folder(parts, key);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        return {};
    }

    // Padding rounds the body up to a whole block. A 700-byte body leaves 700 % 512 = 188 bytes,
    // so 324 bytes of padding follow; a 1024-byte body has none. A zero-size body ends
    // immediately.
    std::expected<void, ArchiveError> begin_body(BodyUse use, std::uint64_t size) {
        use_ = use;
        body_left_ = size;
        padding_left_ = (block - size % block) % block;
        if (size == 0) {
            return end_body();
        }
        reading_ = Reading::body;
        return {};
    }

    // Partial writes are retried until the piece is written. EINTR is retried, and a write of zero
    // bytes counts as a failure.
    std::expected<void, ArchiveError> use_body(std::string_view bytes) {
        switch (use_) {
        case BodyUse::file:
            while (!bytes.empty()) {
                const auto written = ::write(file_.get(), bytes.data(), bytes.size());
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return fail(ArchiveProblem::cannot_write,
                                fmt::format("could not write {}: {}", file_name_, std::strerror(errno)));
                }
                bytes.remove_prefix(static_cast<std::size_t>(written));
            }
            return {};
        case BodyUse::metadata:
            metadata_.append(bytes);
            return {};
        case BodyUse::skip:
            return {};
        }
        return {};
    }

    std::expected<void, ArchiveError> end_body() {
        // The next state is set first, so it is right whichever branch returns.
        reading_ = padding_left_ > 0 ? Reading::padding : Reading::header;
        switch (use_) {
        case BodyUse::file:
            // A failed fsync or close reports the file as not written. close_checked makes errors
            // from close count too.
            if ((limits_.flush_to_disk && ::fsync(file_.get()) != 0) || !file_.close_checked()) {
                return fail(ArchiveProblem::cannot_write, fmt::format("could not write {}", file_name_));
            }
            return {};
        case BodyUse::metadata:
            return take_metadata();
        case BodyUse::skip:
            return {};
        }
        return {};
    }

    // A pax header sets only the values it names, leaving others from an earlier 'L' or 'K'. A
    // later metadata entry of the same kind overwrites an earlier one before the real entry
    // arrives.
    std::expected<void, ArchiveError> take_metadata() {
        if (metadata_type_ == 'x') {
            auto values = read_pax(metadata_);
            if (!values) {
                return std::unexpected(values.error());
            }
            if (values->path) {
                next_name_ = std::move(values->path);
            }
            if (values->link) {
                next_link_ = std::move(values->link);
            }
            if (values->size) {
                next_size_ = values->size;
            }
            return {};
        }
        // GNU long names and link targets end at their first NUL.
        auto text = metadata_.substr(0, metadata_.find('\0'));
        (metadata_type_ == 'L' ? next_name_ : next_link_) = std::move(text);
        return {};
    }

    // tree_ and limits_ are references to objects owned by unpack_package.
    Tree& tree_;
    const UnpackOptions& limits_;
    std::uint64_t consumed_ = 0;
    // This counts every non-zero header, including metadata and skipped entries.
    std::size_t entries_ = 0;
    Reading reading_ = Reading::header;
    std::array<char, block> header_{};
    std::size_t header_fill_ = 0;
    BodyUse use_ = BodyUse::skip;
    std::uint64_t body_left_ = 0;
    std::uint64_t padding_left_ = 0;
    char metadata_type_ = 0;
    std::string metadata_;
    // These hold metadata values waiting for the next real entry; start_entry consumes them and
    // resets them.
    std::optional<std::string> next_name_;
    std::optional<std::string> next_link_;
    std::optional<std::uint64_t> next_size_;
    UniqueFd file_;
    std::string file_name_;
    // Every name met so far and what it was ('0' file, '5' folder, '2' link).
    std::unordered_map<std::string, char> kinds_;
    // link_names_ holds the joined names of all links, for link_stays_inside. links_ keeps them in
    // archive order until finish.
    std::unordered_set<std::string> link_names_;
    std::vector<Link> links_;
};

// Wraps a zlib stream in RAII: inflateEnd runs only if inflateInit2 succeeded. Copying is deleted
// so the stream is never ended twice.
class Inflater {
public:
    // Adding 16 to MAX_WBITS makes zlib decode the gzip wrapper and check its trailer; raw zlib
    // data is rejected.
    Inflater() { started_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool started_ = false;
};

} // namespace

// mkdir fails if `target` already exists, so unpacking always starts in a fresh folder. On any
// error it returns at once, and whatever was made so far stays on disk under `target`.
std::expected<void, ArchiveError> unpack_package(std::span<const unsigned char> archive,
                                                 const std::filesystem::path& target,
                                                 const UnpackOptions& options,
                                                 const std::function<bool()>& stop_requested) {
    if (::mkdir(target.c_str(), 0755) != 0) {
        return fail(ArchiveProblem::cannot_write,
                    fmt::format("could not create {}: {}", target.string(), std::strerror(errno)));
    }
    // O_NOFOLLOW refuses a link put in place of the new folder between mkdir and open.
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        return fail(ArchiveProblem::cannot_write,
                    fmt::format("could not open {}: {}", target.string(), std::strerror(errno)));
    }
    Tree tree(std::move(root));
    Unpacker unpacker(tree, options);
    Inflater inflater;
    if (!inflater.started()) {
        return fail(ArchiveProblem::cannot_write, "the decompressor could not start");
    }
    auto& stream = inflater.stream();
    std::vector<char> out(inflate_chunk);
    std::size_t fed = 0;
    // Each round inflates up to 64 KiB and hands it to the Unpacker, so a stop request is seen at
    // least that often.
    for (;;) {
        if (stop_requested && stop_requested()) {
            return fail(ArchiveProblem::stopped, "stopped");
        }
        // zlib's avail_in is 32 bits wide, so a larger archive is fed in pieces of at most
        // UINT32_MAX bytes.
        if (stream.avail_in == 0 && fed < archive.size()) {
            const auto more = std::min<std::size_t>(archive.size() - fed, UINT32_MAX);
            stream.next_in = const_cast<Bytef*>(archive.data() + fed);
            stream.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR) {
            return fail(ArchiveProblem::cannot_write, "the decompressor ran out of memory");
        }
        // Z_BUF_ERROR only means no progress was possible in this round; a stream that really ends
        // early is caught below.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            return fail(ArchiveProblem::damaged, "the archive is not valid gzip data");
        }
        const std::size_t produced = out.size() - stream.avail_out;
        if (produced > 0) {
            if (auto taken = unpacker.feed(std::string_view(out.data(), produced)); !taken) {
                return taken;
            }
        }
        // Concatenated gzip members form one tar stream. After each member's end, inflateReset
        // starts on the next while input remains.
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0 && fed == archive.size()) {
                break;
            }
            inflateReset(&stream); // another gzip member follows
        } else if (produced == 0 && stream.avail_in == 0 && fed == archive.size()) {
            return fail(ArchiveProblem::damaged, "the archive is cut short");
        }
    }
    // Links and disk syncing happen only here, after the whole gzip stream has been read and
    // checked.
    return unpacker.finish(stop_requested);
}

} // namespace vextral::desktop::platform
