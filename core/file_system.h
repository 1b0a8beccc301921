// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small system-call helpers shared by the rename engine and the undo history. They answer the
// errno of a failure (0 for success) so that each caller can word its own message.

#include <sys/types.h>  // mode_t

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ot::core::fs_ops {

// Creates `dir` and every missing ancestor with `mode` (less the umask); existing folders are
// fine and keep their mode.
[[nodiscard]] int make_dirs(const std::filesystem::path& dir, mode_t mode = 0777);

// Renames without replacing anything at `to` (EEXIST then). File systems that refuse the flag
// get a plain rename.
[[nodiscard]] int rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// The path with every symbolic link, "." and ".." resolved; nullopt when that fails.
[[nodiscard]] std::optional<std::filesystem::path> canonical_path(
    const std::filesystem::path& path);

// True when `a` and `b` both resolve to the same canonical path.
[[nodiscard]] bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `b` names the very file `a` names: both resolve to the same canonical path, or they
// are two spellings of one name in one folder that differ only in case, on a file system that
// gives both the same entry (FAT, SMB). Such a system may answer each spelling with its own
// inode number (FUSE drivers do); then the folder's listing decides: no entry spelled exactly
// like `b`, while one is spelled like `a` or both give one inode. A second name of the file
// (a hard link) is never the file itself.
[[nodiscard]] bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether something can be read at `path` following symbolic links (a dangling link: no).
[[nodiscard]] bool exists_following(const std::filesystem::path& path);

// A symbolic link whose destination cannot be read.
[[nodiscard]] bool is_dangling_link(const std::filesystem::path& path);

// Whether any entry, a dangling link included, is at `path`.
[[nodiscard]] bool entry_exists(const std::filesystem::path& path);

// Follows a chain of dangling links to the missing path at its end, where writing through the
// link would create the file; nullopt when the chain ends in an entry or can't be read.
[[nodiscard]] std::optional<std::filesystem::path> end_of_dangling_chain(
    std::filesystem::path path);

// A new, empty file beside `final_path` that will take that name once its content is complete.
// Its name is hidden and marked as ours (".<name>.tmp-<pid>-<n>-<hex>", the name cut short at a
// character boundary to stay within the length a name may have), so a leftover is neither
// listed as a file to rename nor confused with a real one.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
// Made with O_EXCL and `mode` less the umask; 0 or the errno of the failure.
[[nodiscard]] int create_temp_beside(const std::filesystem::path& final_path, mode_t mode,
                                     TempFile& out);

// A symbolic link holding `text` under such a hidden name beside `final_path`, to be renamed
// over it; 0 with its path in `out`, or the errno of the failure.
[[nodiscard]] int symlink_temp_beside(const std::filesystem::path& final_path,
                                      const std::string& text, std::filesystem::path& out);

// Unix time in milliseconds; 0 for a clock set before 1970.
[[nodiscard]] std::uint64_t unix_time_ms();

}  // namespace ot::core::fs_ops
