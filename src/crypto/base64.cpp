/*
 * Converts bytes to base64 text and back, three bytes to four characters, by packing each group
 * into the low 24 bits of an integer. The table for decoding is built at compile time from the
 * same alphabet string that encoding indexes, so the two directions cannot drift apart. Decoding
 * stops at the first bad group and reports an offset into the input.
 */
#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace velmora::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecodeTable = MakeDecodeTable();

std::unexpected<Error> IllegalAt(std::size_t offset) {
  return Fail("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
        static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "f" is 0x66, whose group splits into 25 and 32, so
    // "Zg" and then "==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // Reports where the incomplete group starts: 6 characters give 6 / 4 * 4 = 4.
  if (text.size() % 4 != 0) return IllegalAt(text.size() / 4 * 4);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Elsewhere '=' goes through the table, which has no value for it, and is rejected.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // A padded place adds six zero bits, so the shifts below fit every group.
      std::int8_t value = 0;
      if (k < 4 - padding) {
        value = kDecodeTable[static_cast<unsigned char>(text[i + k])];
        if (value == kInvalid) return IllegalAt(i + k);
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace velmora::crypto
