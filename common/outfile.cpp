// The one way the tools write a named file and open a named input. A target is looked at
// once, when it is opened: what it is (new, regular, a link, a device) decides whether the
// bytes go to a temporary beside it that is renamed over it at the end, or straight into it.
// Every write is checked; the first failure sticks and is returned by commit.
#include "common/outfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include "common/osdep.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Puts `source` in the place of `target` in one step where the host allows; 0 or the errno.
int rename_over(const char* source, const char* target) {
#ifdef _WIN32
  // rename does not replace an existing file on Windows.
  if (MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError() == ERROR_NOT_SAME_DEVICE ? EXDEV : EACCES;
#else
  return std::rename(source, target) == 0 ? 0 : errno;
#endif
}

struct State {
  int (*rename)(const char*, const char*) = rename_over;
  bool process_set_up = false;
};
State g;

// By default a write past the file size limit ends the process by SIGXFSZ, with the temporary
// left beside its target. Ignored, the write fails with EFBIG: the program reports its write
// error and the temporary goes. A handler the program set itself stays.
// An interrupt, hang-up or termination would end the process with the temporary left beside
// its target (exit-time clean-up does not run then): where the program keeps the default,
// the temporaries go first and the signal then takes its default course.
void remove_temporaries_and_die(int sig) {
  temp_files_remove_all();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void set_up_process() {
  if (g.process_set_up) return;
  g.process_set_up = true;
#ifndef _WIN32
  struct sigaction now {};
  if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(sig, remove_temporaries_and_die);
#else
  for (int sig : {SIGINT, SIGTERM}) {
    auto old = std::signal(sig, remove_temporaries_and_die);
    if (old != SIG_DFL) std::signal(sig, old);
  }
#endif
}

int errno_or(int fallback) { return errno ? errno : fallback; }

bool seek_to(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::int64_t end_offset(std::FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
#endif
}

std::int64_t current_offset(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

// What the target is when the output is opened.
enum class Kind { absent, regular, directory, other };

struct Target {
  Kind kind = Kind::absent;
  std::string path;  // the file that is written: the end of a chain of links
#ifndef _WIN32
  struct stat st {};
#endif
};

#ifdef _WIN32
int look_at(const std::string& name, Target& t) {
  t.path = name;
  struct _stat64 st;
  if (_stat64(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return errno_or(EACCES);
  }
  if (st.st_mode & _S_IFDIR)
    t.kind = Kind::directory;
  else if (st.st_mode & _S_IFREG)
    t.kind = Kind::regular;
  else
    t.kind = Kind::other;  // NUL, CON and other devices
  return 0;
}
#else
// Follows a chain of symbolic links to the file it ends in; a link that dangles names the
// file to create. Relative link texts are taken from the directory of the link.
int look_at(const std::string& name, Target& t) {
  // A name that leads to a device, FIFO or socket is written in place under that name, so
  // the system's own links (/dev/stdout to a pipe, say) are never followed by hand.
  if (stat(name.c_str(), &t.st) == 0 && !S_ISREG(t.st.st_mode) && !S_ISDIR(t.st.st_mode)) {
    t.kind = Kind::other;
    t.path = name;
    return 0;
  }
  std::string path = name;
  for (int hops = 0;; ++hops) {
    if (lstat(path.c_str(), &t.st) != 0) {
      if (errno != ENOENT) return errno;
      t.kind = Kind::absent;
      t.path = path;
      return 0;
    }
    if (!S_ISLNK(t.st.st_mode)) break;
    if (hops == 40) return ELOOP;
    std::string link(std::size_t(t.st.st_size > 0 ? t.st.st_size : 255) + 1, '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (std::size_t(n) >= link.size()) return ENAMETOOLONG;
    link.resize(std::size_t(n));
    if (link.empty()) return ENOENT;
    if (link[0] != '/') {
      std::size_t cut = path.rfind('/');
      if (cut != std::string::npos) link = path.substr(0, cut + 1) + link;
    }
    path = link;
  }
  t.path = path;
  t.kind = S_ISREG(t.st.st_mode) ? Kind::regular : S_ISDIR(t.st.st_mode) ? Kind::directory : Kind::other;
  return 0;
}
#endif

// May the user write the existing file? The answer a truncating open would give.
int may_write(const std::string& path) {
#ifdef _WIN32
  return _access(path.c_str(), 2) == 0 ? 0 : errno_or(EACCES);
#else
  // With the effective user, as open itself would check.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno_or(EACCES);
#endif
}

// Copies the finished temporary over the target in place: the way out when the rename
// cannot be made. 0 or the errno of the failure.
int copy_into(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return errno_or(EIO);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    int e = errno_or(EACCES);
    std::fclose(in);
    return e;
  }
  std::vector<char> buf(1 << 16);
  int err = 0;
  for (std::size_t n; !err && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
    if (std::fwrite(buf.data(), 1, n, out) != n) err = errno_or(EIO);
  if (!err && std::ferror(in)) err = errno_or(EIO);
  std::fclose(in);
  if (std::fclose(out) != 0 && !err) err = errno_or(EIO);
  return err;
}

}  // namespace

void outfile_set_rename_for_tests(int (*rename_fn)(const char*, const char*)) {
  g.rename = rename_fn ? rename_fn : rename_over;
}

void outfile_reset_for_tests() { g = State{}; }

bool OutFile::open(const std::string& target, bool binary) {
  set_up_process();
  abandon();
  target_ = target;
  text_ = !binary;
  in_place_ = false;
  failed_ = false;
  err_ = 0;
  kept_.clear();
  buf_pos_ = 0;
  len_ = 0;
  pos_ = size_ = 0;
  file_at_ = 0;
  auto refuse = [this](int e) {
    fail(e);
    return false;
  };
  if (target.empty()) return refuse(ENOENT);
  Target t;
  if (int e = look_at(target, t)) return refuse(e);
  resolved_ = t.path;
  if (t.kind == Kind::directory) return refuse(EISDIR);
  if (t.kind == Kind::other) {
    // A device, FIFO or socket is written where it is; a rename would replace the node.
    in_place_ = true;
    f_ = std::fopen(resolved_.c_str(), binary ? "wb" : "w");
    if (!f_) return refuse(errno_or(EACCES));
  } else {
    if (t.kind == Kind::regular)
      if (int e = may_write(resolved_)) return refuse(e);
    std::string dir(path_directory(resolved_));
    if (dir.empty()) dir = !resolved_.empty() && is_path_sep(resolved_[0]) ? resolved_.substr(0, 1) : ".";
    errno = 0;
    f_ = temp_file_open_in(dir, binary, temp_);
    if (!f_) {
      temp_.clear();
      return refuse(errno_or(EACCES));
    }
#ifndef _WIN32
    // The temporary was made private; it takes the mode (and owner) it is to have now, so
    // that the rename changes nothing but the content. chown comes first: it may clear the
    // set-id bits that chmod then puts back.
    const int fd = fileno(f_);
    if (t.kind == Kind::regular) {
      if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0 && fchown(fd, uid_t(-1), t.st.st_gid) != 0) {
        // Neither owner nor group can be given: the file becomes the user's own.
      }
      fchmod(fd, t.st.st_mode & 07777);
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
#endif
  }
  if (!buf_) buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size());
  cap_ = buffer_size();
  return true;
}

void OutFile::fail(int err) {
  if (failed_) return;
  failed_ = true;
  err_ = err ? err : EIO;
}

void OutFile::sync_after_stream() {
  // What stdio holds goes out before the buffered writes go on past it.
  if (std::fflush(f_) != 0) fail(errno_or(EIO));
  const std::int64_t at = current_offset(f_);
  if (at < 0) {
    fail(errno_or(EIO));
    pos_ = size_;
  } else {
    pos_ = std::uint64_t(at);
    size_ = std::max(size_, pos_);
  }
  buf_pos_ = file_at_ = pos_;
  len_ = 0;
  streamed_ = false;
}

// A write of at least this much goes to the writer thread (POSIX) and starts the
// writeback of what it wrote (Linux).
[[maybe_unused]] constexpr std::size_t kLargeWrite = std::size_t{1} << 16;

#ifndef _WIN32
// The writer thread of one open output: it takes one buffer at a time, and the program
// fills the other meanwhile. Its failure is taken up at the next wait.
struct OutFile::Behind {
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  OutFile* out = nullptr;
  std::unique_ptr<std::uint8_t[]> spare;  // the buffer that is not being filled
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  std::uint64_t at = 0;
  bool seek = false;
  bool busy = false, quit = false;
  int err = 0;

  void run() {
    // Interrupts and their kind are the program's thread's to take; a signal that a write
    // itself raises (the file size limit) stays with the write.
    sigset_t others;
    sigfillset(&others);
    for (int sig : {SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&others, sig);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [this] { return busy || quit; });
      if (!busy) return;
      lock.unlock();
      const int e = out->write_at(data, len, at, seek);
      lock.lock();
      if (e != 0 && err == 0) err = e;
      busy = false;
      cv.notify_all();
    }
  }
};
#endif

int OutFile::write_at(const std::uint8_t* data, std::size_t k, std::uint64_t at, bool seek) {
#ifdef _WIN32
  if (seek && !seek_to(f_, at)) return errno_or(EIO);
  if (std::fwrite(data, 1, k, f_) != k) return errno_or(EIO);
  return 0;
#else
  // The bytes go to the descriptor in one write: stdio would first top up its own small
  // buffer and so split every write in two. Its buffer is empty here (stream() users are
  // flushed when the buffered writes take over again), and stream() tells it where the
  // descriptor stands before it writes again.
  const int fd = fileno(f_);
  if (seek && lseek(fd, off_t(at), SEEK_SET) < 0) return errno_or(EIO);
  for (std::size_t done = 0; done < k;) {
    const ssize_t n = ::write(fd, data + done, k - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno_or(EIO) : EIO;
    done += std::size_t(n);
  }
#ifdef __linux__
  // A temporary's pages start on their way to the disk as soon as a buffer of them is
  // written, so that the disk works while the program goes on: a rename over an existing
  // file would otherwise have the file system write the whole file out at that point.
  if (!in_place_ && k >= kLargeWrite) sync_file_range(fd, off_t(at), off_t(k), SYNC_FILE_RANGE_WRITE);
#endif
  return 0;
#endif
}

void OutFile::send(std::size_t k) {
  if (k == 0) return;
  if (!failed_) {
#ifndef _WIN32
    // A large write of a temporary goes to the writer thread, with this buffer; the bytes
    // after it go to the front of the other one, which is filled meanwhile.
    if (!in_place_ && k >= kLargeWrite && start_behind()) {
      wait_behind();
      if (!failed_) {
        Behind& w = *behind_;
        std::memcpy(w.spare.get(), buf_.get() + k, len_ - k);
        {
          std::lock_guard lock(w.m);
          w.data = buf_.get();
          w.len = k;
          w.at = buf_pos_;
          w.seek = seek_needed();
          w.busy = true;
        }
        w.cv.notify_all();
        std::swap(buf_, w.spare);
        file_at_ = buf_pos_ + k;
        len_ -= k;
        buf_pos_ += k;
        return;
      }
    }
#endif
    wait_behind();
    if (!failed_) {
      if (const int e = write_at(buf_.get(), k, buf_pos_, seek_needed()))
        fail(e);
      else
        file_at_ = buf_pos_ + k;
    }
  }
  std::memmove(buf_.get(), buf_.get() + k, len_ - k);
  len_ -= k;
  buf_pos_ += k;
}

// The writer thread and its buffer, made at the first large write; false when the host
// gives neither (the writes are then made here).
bool OutFile::start_behind() {
#ifndef _WIN32
  if (!behind_) {
    behind_.reset(new (std::nothrow) Behind);
    if (!behind_) return false;
    behind_->out = this;
  }
  Behind& w = *behind_;
  if (!w.spare) w.spare.reset(new (std::nothrow) std::uint8_t[buffer_size()]);
  if (!w.spare) return false;
  if (!w.thread.joinable()) {
    try {
      w.thread = std::thread([&w] { w.run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  return true;
#else
  return false;
#endif
}

void OutFile::wait_behind() {
#ifndef _WIN32
  if (!behind_) return;
  Behind& w = *behind_;
  std::unique_lock lock(w.m);
  w.cv.wait(lock, [&w] { return !w.busy; });
  if (w.err != 0) {
    fail(w.err);
    w.err = 0;
  }
#endif
}

void OutFile::stop_behind() {
#ifndef _WIN32
  if (!behind_ || !behind_->thread.joinable()) return;
  wait_behind();
  {
    std::lock_guard lock(behind_->m);
    behind_->quit = true;
  }
  behind_->cv.notify_all();
  behind_->thread.join();
  behind_->quit = false;
#endif
}

void OutFile::settle() {
  flush();
  wait_behind();
}

OutFile::~OutFile() { abandon(); }

void OutFile::EndBehind::operator()(Behind* b) const {
#ifndef _WIN32
  delete b;
#else
  (void)b;
#endif
}

void OutFile::flush() {
  if (streamed_) sync_after_stream();
  send(len_);
}

void OutFile::write(const void* data, std::size_t n) {
  if (!f_) return;
  if (streamed_) sync_after_stream();
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (pos_ != buf_pos_ + len_ || len_ == cap_) {
      flush();
      buf_pos_ = pos_;
    }
    const std::size_t k = std::min(n, cap_ - len_);
    std::memcpy(buf_.get() + len_, p, k);
    len_ += k;
    pos_ += k;
    p += k;
    n -= k;
    if (pos_ > size_) size_ = pos_;
  }
}

// When the buffer is one run up to the current position, only its whole pages go out and
// the tail moves to the front: the writes that the file system sees are then runs of whole
// pages at page boundaries, as large as the buffer, which it takes fastest.
void OutFile::make_room(std::size_t n) {
  constexpr std::uint64_t kPage = 4096;
  const std::uint64_t end = buf_pos_ + len_;
  const std::uint64_t cut = end & ~(kPage - 1);
  if (!streamed_ && pos_ == end && cut > buf_pos_ && end - cut + n <= cap_) {
    send(std::size_t(cut - buf_pos_));
    return;
  }
  flush();
  buf_pos_ = pos_;
}

void OutFile::extend(std::uint64_t length) {
  if (size_ >= length) return;
  const std::uint64_t keep = pos_;
  static const std::uint8_t zeros[4096] = {};
  seek(size_);
  while (size_ < length) write(zeros, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, length - size_)));
  seek(keep);
}

std::FILE* OutFile::stream() {
  settle();
#ifndef _WIN32
  // The buffered writes went past stdio to the descriptor; a regular file's stream learns
  // its position anew (a device's has none to learn).
  if (!in_place_ && !failed_ && !seek_to(f_, file_at_)) fail(errno_or(EIO));
#endif
  // stdio moves the file position; the next buffered write first asks where it is. The
  // buffer's start is put out of line so that put() and room() take the slow path.
  streamed_ = true;
  buf_pos_ = pos_ + 1;
  return f_;
}

bool OutFile::commit() {
  if (!f_) return !failed_;
  settle();
  stop_behind();
  if (!failed_ && std::fflush(f_) != 0) fail(errno_or(EIO));
  // Offsets past the last byte written still make the file that long.
  if (!failed_ && !text_ && !in_place_) {
    const std::int64_t end = end_offset(f_);
    if (end < 0)
      fail(errno_or(EIO));
    else if (std::uint64_t(end) < size_ && (!seek_to(f_, size_ - 1) || std::fputc(0, f_) == EOF || std::fflush(f_) != 0))
      fail(errno_or(EIO));
  }
  if (!failed_ && std::ferror(f_)) fail(errno_or(EIO));
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  cap_ = 0;
  if (!closed) fail(errno_or(EIO));
  if (failed_) {
    abandon();
    return false;
  }
  if (in_place_) return true;
  int e = g.rename(temp_.c_str(), resolved_.c_str());
  if (e == EXDEV) {
    // The temporary sits in the target's own directory, so only an unusual mount makes the
    // rename cross file systems. The finished bytes are then copied over the target; should
    // that fail too, the temporary holds the only complete copy and is kept.
    e = copy_into(temp_, resolved_);
    if (e) {
      kept_ = temp_;
      temp_file_forget(temp_);
      temp_.clear();
      fail(e);
      return false;
    }
    std::remove(temp_.c_str());
  }
  if (e) {
    fail(e);
    abandon();
    return false;
  }
  temp_file_forget(temp_);
  temp_.clear();
  return true;
}

void OutFile::abandon() {
  stop_behind();
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    temp_file_forget(temp_);
  }
  temp_.clear();
  cap_ = 0;
  len_ = 0;
  streamed_ = false;
}

std::FILE* open_input(const char* path, bool binary) {
  std::FILE* f = std::fopen(path, binary ? "rb" : "r");
#ifdef _WIN32
  struct _stat64 st;
  if (!f) {
    const int e = errno;
    errno = _stat64(path, &st) == 0 && (st.st_mode & _S_IFDIR) ? EISDIR : e;
    return nullptr;
  }
  if (_fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
#else
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    const int e = errno;
    std::fclose(f);
    errno = e;
    return nullptr;
  }
  if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode))) {
    std::fclose(f);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
#endif
  return f;
}

bool same_file(const std::string& a, const std::string& b) {
#ifdef _WIN32
  auto identity = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x, y;
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}
