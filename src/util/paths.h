// Path and file-system helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelorin {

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
