// Advisory locks that serialise the read, change and write of a stored file
// between processes. The lock lives on a companion file "<path>.lock" beside
// the stored file (".<name>.lock", mode 0600), so the atomic writer's rename
// never swaps the locked inode. The folder must exist.
#pragma once

#include <string>

#include "util/result.hpp"

namespace gorv::util {

class FileLock {
 public:
  // Waits until the lock is free.
  static Result<FileLock> acquire(const std::string& path);
  // Fails at once, with notFound unset and a message naming the file, when another
  // process holds the lock.
  static Result<FileLock> tryAcquire(const std::string& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  static Result<FileLock> lock(const std::string& path, bool wait);
  int fd_ = -1;
};

// Removes what a killed run left at `path`: a file (`directory` false) or a
// folder tree that its owner holds a lock on while it lives. An entry whose
// lock can be taken has no living owner; links and other kinds stay.
void removeIfUnlocked(const std::string& path, bool directory);

}  // namespace gorv::util
