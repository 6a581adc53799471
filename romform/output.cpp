// Buffered, seekable output through a temporary that is renamed over the target at the end.
#include "romform/output.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/alert.h"
#include "common/osdep.h"

namespace romform {

OutFile g_out;

namespace {
constexpr std::size_t kBufSize = 1 << 18;
}

bool OutFile::open(const std::string& target, bool binary) {
  abandon();
  target_ = target;
  std::string_view dir = path_directory(target);
  auto name = temp_file_name_in(dir.empty() ? std::string_view(".") : dir);
  if (!name) return false;
  temp_ = *name;
  // Text formats get the host's line ends. They are written strictly in order, so the file is
  // never positioned by offsets that a text mode would not keep (its CR bytes).
  f_ = std::fopen(temp_.c_str(), binary ? "w+b" : "w+");
  text_ = !binary;
  if (!f_) return false;
  buf_.assign(kBufSize, 0);
  buf_pos_ = 0;
  len_ = 0;
  pos_ = size_ = 0;
  return true;
}

void OutFile::flush() {
  if (len_ == 0) return;
  if ((!text_ && std::fseek(f_, static_cast<long>(buf_pos_), SEEK_SET) != 0) ||
      std::fwrite(buf_.data(), 1, len_, f_) != len_)
    alert_msg(MSG_WRITE_FAILED, target_);
  len_ = 0;
}

void OutFile::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (pos_ != buf_pos_ + len_ || len_ == buf_.size()) {
      flush();
      buf_pos_ = pos_;
    }
    const std::size_t k = std::min(n, buf_.size() - len_);
    std::memcpy(buf_.data() + len_, p, k);
    len_ += k;
    pos_ += k;
    p += k;
    n -= k;
    if (pos_ > size_) size_ = pos_;
  }
}

void OutFile::make_room() {
  flush();
  buf_pos_ = pos_;
}

void OutFile::seek(std::uint64_t offset) { pos_ = offset; }

void OutFile::extend(std::uint64_t length) {
  if (size_ >= length) return;
  const std::uint64_t keep = pos_;
  static const std::uint8_t zeros[4096] = {};
  seek(size_);
  while (size_ < length) write(zeros, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, length - size_)));
  seek(keep);
}

bool OutFile::commit() {
  if (!f_) return true;
  flush();
  // Offsets past the last byte written still make the file that long.
  bool ok = std::fflush(f_) == 0;
  if (ok && !text_ && std::fseek(f_, 0, SEEK_END) == 0) {
    const long end = std::ftell(f_);
    if (end >= 0 && static_cast<std::uint64_t>(end) < size_) {
      std::fseek(f_, static_cast<long>(size_ - 1), SEEK_SET);
      ok = std::fputc(0, f_) != EOF;
    }
  }
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  if (!ok) return false;
  return replace_file(temp_, target_);
}

// The temporary was made private; the finished file gets the target's permissions, or
// read and write for the owner and read for everyone else when it is new.
bool replace_file(const std::string& temp, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto st = fs::status(target, ec);
  const fs::perms mode = !ec && fs::exists(st) ? st.permissions()
                                               : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                     fs::perms::others_read;
  fs::permissions(temp, mode, fs::perm_options::replace, ec);
  return file_replace(temp.c_str(), target.c_str()) == 0;
}

void OutFile::abandon() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

}  // namespace romform
