/*
 * Reads, writes and removes files and works on path texts. The central path is writeFileAtomic: it
 * follows links to the real target, clears leftovers, fills a locked temporary file beside the
 * target and renames it into place. The lock on that temporary file is what tells a living writer
 * from a killed one, so creation, cleaning and renaming depend on each other. Failed system calls
 * become errors through systemError, whose NotFound kind lets callers tell a missing file from
 * other trouble. The path functions at the end look at the text alone.
 */
#include "util/files.hpp"

#include "util/file_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/strings.hpp"

namespace gorv::util {

namespace {

// Takes the error number as an argument, so that a caller can save errno before a clean-up call
// overwrites it.
Error systemError(std::string_view what, const std::string& path, int err) {
  Error e{fmt::format("{} {}: {}", what, path, std::strerror(err))};
  if (err == ENOENT) {
    e.kind = ErrorKind::NotFound;
  }
  return e;
}

mode_t currentUmask() {
  // The mask can be read only by setting it, so the second call puts the old value back.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

Result<void> writeAll(int fd, std::string_view content, const std::string& path) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(systemError("write", path, errno));
    }
    // write may take just part of the data; the loop goes on from the first byte not yet taken.
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// Follows symbolic links from `path` to the entry they name, which may not
// exist yet; a relative link target is taken from the link's folder.
Result<std::string> resolveLinks(const std::string& path) {
  std::string current = path;
  // Links that point at each other would go round without end; after 40 steps the path is refused
  // with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A failed lstat ends the walk as well, which is how a target that does not exist yet is
    // returned.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    // Some file systems, /proc among them, report a size of 0 for a link, hence the fallback of
    // 255.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      return fail(systemError("readlink", current, errno));
    }
    std::string next(target.data(), static_cast<size_t>(n));
    // An absolute target must be told apart here, as joinPath would put it below the folder. A
    // link "/h/conf" to "dots/conf" leads to "/h/dots/conf".
    current = next.starts_with('/') ? cleanPath(next) : joinPath(dirName(current), next);
  }
  return fail(systemError("resolve", path, ELOOP));
}

bool isTempNameOf(const std::string& entry, const std::string& base) {
  std::string prefix = "." + base + ".tmp-";
  // The six are the characters that mkostemp puts in place of the X's: ".conf.tmp-a1B2c3" belongs
  // to "conf". The exact length spares files that merely start alike.
  return entry.size() == prefix.size() + 6 && entry.starts_with(prefix);
}

// Removes the temporary files a killed writer left beside `path`. A writer
// holds a lock on its temporary file until it is renamed.
void removeStaleTempFiles(const std::string& path) {
  std::string dir = dirName(path);
  std::string base = baseName(path);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    return;
  }
  // Names are gathered first and removed after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTempNameOf(entry->d_name, base)) {
      stale.push_back(joinPath(dir, entry->d_name));
    }
  }
  ::closedir(listing);
  for (const auto& tmp : stale) {
    removeIfUnlocked(tmp, false);
  }
}

// Creates and locks the temporary file beside `path`; retries when a cleaner
// removed it between its creation and the lock.
Result<int> createTempFile(const std::string& path, std::string& tmp) {
  std::string tmpl = joinPath(dirName(path), "." + baseName(path) + ".tmp-XXXXXX");
  for (int attempt = 0; attempt < 10; ++attempt) {
    // mkostemp writes the chosen name into its argument, so each attempt needs a fresh, writable
    // copy of the template.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      return fail(systemError("create", path, errno));
    }
    struct stat st;
    // A link count of 0 means the name was removed before the lock was taken; writing on would
    // fill a file that can no longer be renamed.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      tmp = name.data();
      return fd;
    }
    ::close(fd);
  }
  return fail(systemError("create", path, EAGAIN));
}

// The mode the written file gets: private modes as asked; a public file keeps
// the mode of the file it replaces, and a new one gets what a plain create
// would give it.
mode_t targetMode(const std::string& target, mode_t mode) {
  // Any permission bit for group or others makes a mode public: 0600 is private, 0644 is not.
  if ((mode & 0077) == 0) {
    return mode;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return st.st_mode & 07777;
  }
  // With a umask of 0022 this gives 0644. The `mode` asked for is not used for a new public file.
  return 0666 & ~currentUmask();
}

}  // namespace

PathState pathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return PathState::Exists;
  }
  // ENOTDIR (a file where a folder is expected) is a broken tree, not a missing entry.
  return errno == ENOENT ? PathState::Missing : PathState::Unknown;
}

std::string pathStateReason(const std::string& path) {
  struct stat st;
  // The path is queried again, so the answer describes its state now, not at an earlier pathState
  // call.
  if (::stat(path.c_str(), &st) == 0 || errno == ENOENT) {
    return "";
  }
  return std::strerror(errno);
}

bool pathExists(const std::string& path) {
  return pathState(path) == PathState::Exists;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(systemError("open", path, errno));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // close may change errno, so the cause is saved before it.
      int err = errno;
      ::close(fd);
      return fail(systemError("read", path, err));
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  // A symbolic link (kept by a dotfile manager, say) stays: its target is replaced.
  auto target = resolveLinks(path);
  if (!target) {
    return fail(target.error());
  }
  removeStaleTempFiles(*target);
  std::string tmp;
  auto created = createTempFile(*target, tmp);
  if (!created) {
    return fail(created.error());
  }
  int fd = *created;
  // The error is built before this runs, so errno is read ahead of close and unlink. It serves the
  // steps up to the rename, while the temporary name still exists.
  auto cleanup = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  // mkostemp creates the file with mode 0600, so the content is not open to others before this.
  // fchmod ignores the umask, so the mode arrives exactly as computed.
  if (::fchmod(fd, targetMode(*target, mode)) != 0) {
    return cleanup(systemError("chmod", path, errno));
  }
  if (auto written = writeAll(fd, content, path); !written) {
    return cleanup(written.error());
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd) != 0) {
    return cleanup(systemError("sync", path, errno));
  }
  // Renamed while still locked, so no cleaner takes it for a leftover.
  if (::rename(tmp.c_str(), target->c_str()) != 0) {
    return cleanup(systemError("rename", path, errno));
  }
  // The rename has already happened, so an error here is reported although the target has been
  // replaced; there is no temporary file left to remove.
  if (::close(fd) != 0) {
    return fail(systemError("close", path, errno));
  }
  return {};
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return {};
  }
  std::string current;
  for (const auto& part : split(path, '/')) {
    current += part;
    // The part before a leading slash is empty and is passed over; the slash added below then
    // makes the next part absolute.
    if (!current.empty() && !isDirectory(current)) {
      // Another process may create the folder between the test and mkdir, so EEXIST is accepted.
      // The mode applies to folders created here, less the umask; existing ones keep theirs.
      if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(systemError("mkdir", current, errno));
      }
    }
    current += '/';
  }
  return {};
}

Result<void> removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) {
    return failf("remove {}: {}", path, ec.message());
  }
  return {};
}

// Works on the text without asking the file system, so "a/link/.." becomes "a" wherever the link
// points. "a/./b//../c" becomes "a/c".
std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  bool rooted = path.front() == '/';
  std::vector<std::string> out;
  for (auto& part : split(path, '/')) {
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      // A ".." takes back the element before it. With nothing to take back it is kept in a
      // relative path ("../x" stays) and dropped at the root ("/../x" becomes "/x").
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string joined = join(out, "/");
  if (rooted) {
    return "/" + joined;
  }
  return joined.empty() ? "." : joined;
}

// A leading slash in `b` does not restart the path: "/a" and "/b" give "/a/b". An empty side is
// left out, so it cannot turn a relative path into an absolute one.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) {
    return cleanPath(b);
  }
  if (b.empty()) {
    return cleanPath(a);
  }
  return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
  return joinPath(joinPath(a, b), c);
}

// Cuts at the last slash as it stands: "conf" gives ".", "/conf" gives "/", and "a/b/" gives
// "a/b".
std::string dirName(std::string_view path) {
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) {
    return ".";
  }
  if (pos == 0) {
    return "/";
  }
  return cleanPath(path.substr(0, pos));
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; the root alone gives an empty name.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  size_t pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes nothing counts as refused, which keeps the loop from spinning. On a
    // non-blocking descriptor a full buffer ends it too.
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace gorv::util
