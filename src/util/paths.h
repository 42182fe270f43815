// Path and file-system helpers shared by every layer.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

/// Modes of everything a run creates (before the umask, which may make them
/// stricter still): reports hold dumps, node logs and cluster texts, so only
/// the user who ran it may read them.
inline constexpr mode_t kPrivateDirPerm = 0700;
inline constexpr mode_t kPrivateFilePerm = 0600;

/// How openOwnFile treats the content of a file that is there already.
enum class OnExisting { Truncate, Append };

/// Opens `path` for writing (`access` O_WRONLY or O_RDWR, close-on-exec)
/// without following a symbolic link at its end (O_NOFOLLOW): a new file is
/// created with O_EXCL and `perm`; a file of that name that is there already
/// is taken only when it is a regular file of this user with a single link,
/// and then truncated or appended to. Returns the descriptor, or -1 with
/// errno set (ELOOP for a link, EEXIST for anything else in the way).
int openOwnFile(const std::string& path, int access, OnExisting existing, mode_t perm);

/// "OP PATH: <strerror(err)>", the text of a failed file-system call.
std::string osError(std::string_view op, const std::string& path, int err);

/// Creates `path` and its missing parents with `perm`, from the top down.
/// Returns "" or the error text naming the directory that could not be made.
std::string makeDirAll(const std::string& path, mode_t perm);

/// Lexically cleaned path: repeated separators and "." removed, ".." resolved
/// against the element before it, trailing separator dropped; "." for an
/// empty result.
std::string cleanPath(std::string_view p);

/// The whole content of the file at `path`, read into a buffer of its size;
/// absent when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

/// `a` joined with `b`, lexically cleaned.
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace pelorin
