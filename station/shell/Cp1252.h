#pragma once

// Windows-1252, the code page of the catalogue's packed text columns. One
// table for reading them (StrConv) and for tools that write them.

namespace quarno::cp1252 {

// The character a byte stands for. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their own code point, as
// Windows does, so every byte survives a round trip.
char16_t decode(unsigned char byte);

// The byte that stands for c; false when the code page has none.
bool encode(char16_t c, unsigned char* byte);

} // namespace quarno::cp1252
