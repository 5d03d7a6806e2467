// File-system helpers. Every stored file is written through writeFileAtomic,
// so a crash never leaves a half-written configuration, store or manifest.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv::util {

// Modes of the files the program keeps. Public files follow the process umask.
inline constexpr mode_t kPublicFileMode = 0644;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPublicDirMode = 0755;
inline constexpr mode_t kPrivateDirMode = 0700;

enum class PathState { Exists, Missing, Unknown };

// Whether the path exists; Unknown covers every other failure of the status
// query, a file standing where a folder is expected among them.
PathState pathState(const std::string& path);
// The system's reason ("File name too long", "Permission denied") why the
// path's state is Unknown; empty when it exists or is missing.
std::string pathStateReason(const std::string& path);
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// Whether both paths name the same file-system entry (device and inode), links
// followed; false when either cannot be queried.
bool sameFile(const std::string& a, const std::string& b);

Result<std::string> readFile(const std::string& path);

// Writes the whole content to a temporary file in the same folder, syncs it and
// renames it over `path`; a symbolic link is followed and its target replaced.
// Private modes are enforced even on an existing file; a public file keeps the
// mode of the file it replaces, and a new one gets 0666 less the umask.
// Temporary files of this writer that a killed run left are removed first.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Writes all of `bytes` to the descriptor, going on after interruptions;
// false when the descriptor refused the rest.
bool writeAll(int fd, std::string_view bytes);

// Creates the directory and its missing parents.
Result<void> makeDirs(const std::string& path, mode_t mode);

// Removes a file or a directory tree; a missing path is no error.
Result<void> removeAll(const std::string& path);

// Lexical path clean-up: repeated separators, "." and ".." elements resolved.
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

}  // namespace gorv::util
