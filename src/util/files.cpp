#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/strings.hpp"

namespace gorv::util {

namespace {

Error systemError(std::string_view what, const std::string& path, int err) {
  Error e{fmt::format("{} {}: {}", what, path, std::strerror(err))};
  e.notFound = err == ENOENT;
  return e;
}

mode_t currentUmask() {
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
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

PathState pathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return PathState::Exists;
  }
  return errno == ENOENT || errno == ENOTDIR ? PathState::Missing : PathState::Unknown;
}

bool pathExists(const std::string& path) {
  return pathState(path) == PathState::Exists;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  std::string dir = dirName(path);
  std::string tmpl = joinPath(dir, "." + baseName(path) + ".tmp-XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    return fail(systemError("create", path, errno));
  }
  std::string tmp(name.data());
  mode_t finalMode = (mode & 0077) == 0 ? mode : (mode & ~currentUmask());
  auto cleanup = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd, finalMode) != 0) {
    return cleanup(systemError("chmod", path, errno));
  }
  if (auto written = writeAll(fd, content, path); !written) {
    return cleanup(written.error());
  }
  if (::fsync(fd) != 0) {
    return cleanup(systemError("sync", path, errno));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(systemError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(systemError("rename", path, err));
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
    if (!current.empty() && !isDirectory(current)) {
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

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  size_t pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

}  // namespace gorv::util
