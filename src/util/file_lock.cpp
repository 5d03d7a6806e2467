/*
 * Holds flock locks between processes, with an open descriptor as the proof of ownership. Both
 * ways to acquire go through `lock`, which differs only in whether it waits; the FileLock then
 * carries the descriptor until `release` closes it. Cleaning up uses the same locks the other way
 * round: an entry whose lock can be taken is taken for abandoned.
 */
#include "util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/files.hpp"

namespace gorv::util {

Result<FileLock> FileLock::acquire(const std::string& path) {
  return lock(path, true);
}

Result<FileLock> FileLock::tryAcquire(const std::string& path) {
  return lock(path, false);
}

Result<FileLock> FileLock::lock(const std::string& path, bool wait) {
  // For "/a/store" the lock file is "/a/.store.lock".
  std::string lockPath = joinPath(dirName(path), "." + baseName(path) + ".lock");
  // Close-on-exec matters here: a program started with a copy of the descriptor would keep the
  // lock alive after this process let go.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) {
    return failf("open {}: {}", lockPath, std::strerror(errno));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return failf("{} is in use by another gorv process", path);
    }
    return failf("lock {}: {}", lockPath, std::strerror(err));
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

// Closing the descriptor drops the lock; the lock file itself stays on disk. A second call finds
// -1 and does nothing.
void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void removeIfUnlocked(const std::string& path, bool directory) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : O_NONBLOCK);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    return;
  }
  struct stat st;
  // The kind is asked of the open descriptor, not of the path, so it belongs to the very entry
  // that gets locked.
  bool kind = ::fstat(fd, &st) == 0 && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  // The lock stays taken while the entry goes, so no owner can start on it.
  if (kind && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (directory) {
      (void)removeAll(path);
    } else {
      ::unlink(path.c_str());
    }
  }
  ::close(fd);
}

}  // namespace gorv::util
