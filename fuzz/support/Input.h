// The fuzz input as a stream of choices: each read takes bytes from the front and yields zeros
// once the input is used up, so every input decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
  Input(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}

  bool Empty() const { return Offset >= Size; }
  size_t Remaining() const { return Offset < Size ? Size - Offset : 0; }
  uint8_t Byte() { return Offset < Size ? Data[Offset++] : 0; }
  uint16_t U16() { return (uint16_t)(Byte() | (Byte() << 8)); }
  uint32_t U32() { return (uint32_t)U16() | ((uint32_t)U16() << 16); }
  uint64_t U64() { return (uint64_t)U32() | ((uint64_t)U32() << 32); }
  bool Bit() { return (Byte() & 1) != 0; }
  // 0 to N - 1 (0 for N 0), from one byte when N fits in one.
  uint32_t Below(uint32_t N) {
    if (N == 0) {
      return 0;
    }
    return (N <= 256 ? Byte() : U16()) % N;
  }
  // Up to Max bytes, their count read first.
  std::vector<uint8_t> Bytes(size_t Max) {
    size_t Count = Below((uint32_t)Max + 1);
    std::vector<uint8_t> Out;
    for (size_t I = 0; I < Count; ++I) {
      Out.push_back(Byte());
    }
    return Out;
  }
  // A UCS-2 text of up to Max characters: mostly letters, also wide, control and odd ones.
  std::u16string Text(size_t Max) {
    static const char16_t Odd[] = {0x0000, 0x0001, 0x0008, 0x0009, 0x000A, 0x000D, 0x001B, 0x007F,
                                   0x0085, 0x00E9, 0x2588, 0x25BC, 0x3000, 0x4E00, 0xAC00, 0xD800,
                                   0xDFFF, 0xFEFF, 0xFF61, 0xFFF0, 0xFFFF};
    size_t Count = Below((uint32_t)Max + 1);
    std::u16string Out;
    for (size_t I = 0; I < Count; ++I) {
      uint8_t Kind = Byte();
      if (Kind < 0xC0) {
        Out += (char16_t)(u' ' + Kind % 95);
      } else if (Kind < 0xF0) {
        Out += Odd[Kind % (sizeof Odd / sizeof Odd[0])];
      } else {
        Out += (char16_t)U16();
      }
    }
    return Out;
  }

private:
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
};

}  // namespace fuzz
