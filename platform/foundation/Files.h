#pragma once
// Whole-file reads and atomic whole-file writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform {

// Error domain of the file helpers; codes are errno values.
inline constexpr const char* kFileErrorDomain = "platform.files";

// The file's bytes, or an Error naming the path and the reason.
Result<std::string> readFile(const std::filesystem::path& path);

// Writes the bytes to a temporary file in the same folder, flushes it and
// renames it over `path`: readers see the old file or the new one, never a
// part. On failure the old file is left as it was and the temporary file is
// removed. The parent folder must exist.
//
// The file gets `permissions` when given; otherwise an existing file keeps
// its mode and a new one is made rw-r--r--. A file meant to stay private
// should pass owner_read | owner_write: it never exists with wider rights.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<std::filesystem::perms> permissions = std::nullopt);

// Removes the temporary files of writeFileAtomically for `path` that a
// writer killed half-way left beside it, and returns how many. Another
// process may be writing `path` right now: call it only where no write can
// be under way, i.e. while holding the FolderLock its writers hold.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path);

}  // namespace platform
