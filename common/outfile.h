// Every named file that a tool writes goes through OutFile, and every named input through
// open_input. One rule for all of them:
// - a regular file, or a name that does not exist yet, is written beside its target under an
//   exclusively created temporary name and renamed over the target only when every write,
//   the flush and the close succeeded; on any failure the temporary goes and the old file
//   stays byte for byte;
// - a new file gets mode 0666 masked by the umask; an existing one keeps its mode (and, where
//   the process may, its owner and group);
// - a symbolic link stays: the file it leads to is replaced (or created, when it dangles);
// - a character device, FIFO, socket or anything else that is not a regular file is written
//   in place, never renamed over;
// - an existing file the user may not write is refused, as a truncating open would be;
// - a rename that fails with EXDEV falls back to a copy beside the target, renamed in turn.
// Failures are returned with their errno; the program chooses its own message.
// Speed: a full buffer goes to the file in one write of whole pages; on POSIX hosts a
// temporary's large writes are made by a thread of the output's own while the program fills
// the next buffer (a failure there comes back at the next large write, stream() or commit),
// and on Linux their pages are sent on to the disk at once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  // Prepares `target` for writing. False when it cannot be written (error() tells why:
  // EACCES for a write-protected file, EISDIR for a directory, the temporary's errno...).
  // Text mode gives the host's line ends; text output is written strictly in order.
  // The first open in a process has a write past the file size limit fail with EFBIG
  // instead of ending the process by signal (SIGXFSZ left at its default is ignored).
  bool open(const std::string& target, bool binary);
  bool is_open() const { return f_ != nullptr; }

  // Buffered writes at the current position; the position may move (binary files only).
  void write(const void* data, std::size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  void put(std::uint8_t b) {
    if (len_ < cap_ && pos_ == buf_pos_ + len_) {
      buf_[len_++] = b;
      ++pos_;
      if (pos_ > size_) size_ = pos_;
      return;
    }
    write(&b, 1);
  }
  // Room for n (at most buffer_size()) bytes at the current position, filled by the caller
  // and then taken with advance(n).
  std::uint8_t* room(std::size_t n) {
    if (pos_ != buf_pos_ + len_ || cap_ - len_ < n) make_room(n);
    return buf_.get() + len_;
  }
  void advance(std::size_t n) {
    len_ += n;
    pos_ += n;
    if (pos_ > size_) size_ = pos_;
  }
  static constexpr std::size_t buffer_size() { return std::size_t(1) << 18; }
  void seek(std::uint64_t offset) { pos_ = offset; }
  std::uint64_t tell() const { return pos_; }
  std::uint64_t size() const { return size_; }
  // Zero bytes up to `length` when the file is shorter.
  void extend(std::uint64_t length);

  // The stream under the buffer, for writers that use stdio (fprintf, fputs). Whatever was
  // buffered is written first; mixing both ways keeps the order. Never null while open.
  std::FILE* stream();

  // True once any write has failed; the failure sticks until commit or abandon.
  bool failed() const { return failed_; }
  // The errno of the first failure (0 when none).
  int error() const { return err_; }

  // Flushes, checks, closes and puts the file in place. False on any failure: the
  // temporary is removed, the target is unchanged, error() gives the reason.
  bool commit();
  // Closes without keeping anything; the target is unchanged. Also run by the destructor.
  void abandon();

  // The name as the user gave it (for messages).
  const std::string& target() const { return target_; }
  // After a failed commit whose rename crossed file systems and whose copy over the target
  // failed too: the temporary that still holds the complete output (else empty).
  const std::string& kept() const { return kept_; }

 private:
  void flush();
  void make_room(std::size_t n);
  // Writes the first k buffered bytes at buf_pos_; the rest moves to the buffer's front.
  void send(std::size_t k);
  // Writes k bytes at offset `at`, moving there first when `seek`; 0 or the errno.
  int write_at(const std::uint8_t* data, std::size_t k, std::uint64_t at, bool seek);
  // Text is written strictly in order (a text stream's offsets are not byte counts), and a
  // device where it stands; a file moves when the write is not where the last one ended.
  bool seek_needed() const { return !text_ && !in_place_ && file_at_ != buf_pos_; }
  // Everything buffered written, and a write still under way finished.
  void settle();
  bool start_behind();
  void wait_behind();
  void stop_behind();
  struct Behind;  // the thread that writes a full buffer while the next fills
  struct EndBehind {
    void operator()(Behind* b) const;
  };
  std::unique_ptr<Behind, EndBehind> behind_;
  void fail(int err);
  void sync_after_stream();
  bool streamed_ = false;  // stdio wrote since the last buffered write
  std::string kept_;
  std::FILE* f_ = nullptr;
  bool text_ = false;
  bool in_place_ = false;  // a device, FIFO or socket: written where it is
  bool failed_ = false;
  int err_ = 0;
  std::string target_;     // as given
  std::string resolved_;   // the file a link leads to
  std::string temp_;
  // Allocated at the first open and kept for the next ones; only the bytes below len_ are
  // ever read, so it is not cleared. cap_ is its size while the file is open, else 0.
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::uint64_t buf_pos_ = 0;  // file offset of buf_[0]
  std::size_t len_ = 0;
  std::uint64_t pos_ = 0, size_ = 0;
  std::uint64_t file_at_ = 0;  // where the stream's position is after the last buffered write
};

// Test hook: the call that puts a finished temporary in place (the host's rename when null).
void outfile_set_rename_for_tests(int (*rename_fn)(const char* source, const char* target));
// Test hook: the state of a fresh process: the host's rename, and the next open sets up the
// process as the first one does (see open).
void outfile_reset_for_tests();

// Opens a named input for reading. A directory, or anything that is not a regular file,
// a device, a FIFO or a socket, gives nullptr with errno set (EISDIR for a directory).
std::FILE* open_input(const char* path, bool binary);

// True when both names lead to the same existing file (same device and inode, through links).
bool same_file(const std::string& a, const std::string& b);
// The reason text for an errno: host_error_text in common/osdep.h.
