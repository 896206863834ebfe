#include "startup/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace rf2 {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string cannot_write(const std::string& name, const char* reason) {
  return "cannot write " + name + ": " + reason;
}

// True when `st` is the file of one of the descriptors in `sources`.
bool is_a_source(const struct stat& st, const std::vector<int>& sources) {
  for (int fd : sources) {
    struct stat s;
    if (::fstat(fd, &s) == 0 && same_file(s, st)) return true;
  }
  return false;
}

bool write_fd(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

// The signals that end a tool wait while a temporary file exists, so that
// none is left behind and the output is whole or untouched; one that came
// meanwhile ends the tool when they are let through again. Passing the file
// size limit fails the write (EFBIG) instead of killing the tool.
struct HeldSignals {
  sigset_t old;
  struct sigaction old_xfsz;
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
  }
  ~HeldSignals() {
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

bool check_output(const std::string& name, const std::vector<int>& sources, OutputTarget& target,
                  std::string& error) {
  target = OutputTarget{};
  target.name = name;
  target.path = name;
  struct stat out_st;
  if (name == "-") {
    target.to_stdout = true;
    // Standard output on the file of a source would destroy it.
    if (::fstat(1, &out_st) == 0 && S_ISREG(out_st.st_mode) && is_a_source(out_st, sources)) {
      error = "standard output is the source; nothing written";
      return false;
    }
    return true;
  }
  if (::stat(name.c_str(), &out_st) != 0) {
    int reason = errno;
    struct stat link;
    if (reason == ENOENT && ::lstat(name.c_str(), &link) == 0) {
      error = cannot_write(name, "a symbolic link to a file that does not exist");
      return false;
    }
    if (reason != ENOENT) {
      error = cannot_write(name, std::strerror(reason));
      return false;
    }
    return true;  // a new file
  }
  if (is_a_source(out_st, sources)) {
    error = "the output " + name + " would overwrite the source; nothing written";
    return false;
  }
  struct stat std_out;
  if (::fstat(1, &std_out) == 0 && same_file(std_out, out_st)) {
    target.to_stdout = true;
    return true;
  }
  if (S_ISDIR(out_st.st_mode)) {
    error = cannot_write(name, std::strerror(EISDIR));
    return false;
  }
  struct stat null_dev;
  if (S_ISCHR(out_st.st_mode) && ::stat("/dev/null", &null_dev) == 0 && S_ISCHR(null_dev.st_mode) &&
      out_st.st_rdev == null_dev.st_rdev) {
    target.discard = true;  // the null device: written to, nothing kept
    return true;
  }
  if (!S_ISREG(out_st.st_mode)) {
    error = cannot_write(name, "not a regular file (standard output is -)");
    return false;
  }
  if (::access(name.c_str(), W_OK) != 0) {
    error = cannot_write(name, std::strerror(errno));
    return false;
  }
  // Root may write anything; a file that nobody may write stays even then.
  if ((out_st.st_mode & 0222) == 0) {
    error = cannot_write(name, "the file is read-only");
    return false;
  }
  struct stat link;
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real) {
      error = cannot_write(name, std::strerror(errno));
      return false;
    }
    target.path = real;
    std::free(real);
  }
  target.exists = true;
  target.mode = unsigned(out_st.st_mode & 07777);
  target.uid = out_st.st_uid;
  target.gid = out_st.st_gid;
  return true;
}

bool write_output(const OutputTarget& target, const std::string& bytes, std::string& error) {
  if (target.discard) return true;
  if (target.to_stdout) {
    if (!write_fd(1, bytes)) {
      error = cannot_write("standard output", std::strerror(errno ? errno : EIO));
      return false;
    }
    return true;
  }
  const std::string& path = target.path;
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name beside the output: ".NAME.XXXXXX", or ".rf2.XXXXXX" when
  // NAME is too long to take the suffix.
  std::string temp =
      dir + "/." + (base.size() <= NAME_MAX - 8 ? base : std::string("rf2")) + ".XXXXXX";
  HeldSignals held;
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = cannot_write(target.name, std::strerror(errno));
    return false;
  }
  unsigned mode = target.mode;
  if (!target.exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666u & ~unsigned(mask);
  } else if (::geteuid() == 0) {
    // Only root can give the new file the owner of the one it replaces.
    (void)!::fchown(fd, target.uid, target.gid);
  }
  bool ok = ::fchmod(fd, mode_t(mode)) == 0 && write_fd(fd, bytes) && ::fsync(fd) == 0;
  int reason = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = cannot_write(target.name, std::strerror(reason ? reason : EIO));
  }
  return ok;
}

}  // namespace rf2
