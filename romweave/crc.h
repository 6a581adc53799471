// The CRC algorithms of -CK (codes 5 to 10), each with its published parameters: width,
// polynomial, initial value, bit order (reflected in and out, or neither) and final XOR.
#pragma once
#include <cstddef>
#include <cstdint>

namespace romweave {

struct CrcModel {
  int code;  // the -CK algorithm code
  const char* name;
  unsigned width;  // bits: 16 or 32
  std::uint32_t poly, init;
  bool reflected;  // bytes enter least significant bit first; the result is reflected too
  std::uint32_t xorout;
  std::uint32_t check;  // the CRC of the nine bytes "123456789"
};

inline constexpr CrcModel kCrcModels[] = {
    {5, "CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, false, 0x0000, 0x29B1},
    {6, "CRC-16/XMODEM", 16, 0x1021, 0x0000, false, 0x0000, 0x31C3},
    {7, "CRC-16/ARC", 16, 0x8005, 0x0000, true, 0x0000, 0xBB3D},
    {8, "CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, 0xCBF43926},
    {9, "CRC-16/KERMIT", 16, 0x1021, 0x0000, true, 0x0000, 0x2189},
    {10, "CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, 0x0000, 0x4B37},
};

// The model of an algorithm code, or null for the sums (and unknown codes).
const CrcModel* crc_model(int algorithm);

// A running CRC. `init` is the initial value as the model's table gives it (in the
// polynomial's bit order, not reflected).
class Crc {
 public:
  Crc(const CrcModel& m, std::uint32_t init);
  void update(const std::uint8_t* data, std::size_t n);
  std::uint32_t value() const;

 private:
  const CrcModel& m_;
  std::uint32_t reg_;
};

}  // namespace romweave
