#include "base/record_file.hpp"

#include "platform/atomic_file.hpp"

namespace vextral::desktop {

std::filesystem::path backup_path_for(const std::filesystem::path& target) {
    auto backup = target;
    backup.replace_extension(".json.bak");
    return backup;
}

std::expected<void, IoError> save_record(const std::filesystem::path& target, std::string_view bytes,
                                         const RecordCheck& is_valid) {
    // The backup is taken before every save, also when the content is unchanged: it always holds
    // the version that was on disk before the latest write.
    if (auto current = platform::read_whole_file(target); current && is_valid(*current)) {
        if (auto backed_up = platform::write_file_atomic(backup_path_for(target), *current); !backed_up) {
            return backed_up;
        }
    }
    return platform::write_file_atomic(target, bytes);
}

} // namespace vextral::desktop
