/*
 * Builds and recognises the temporary names. Recognition looks at the suffix alone, so both
 * builders must append it last.
 */
#include "syncengine/temp_name.h"

#include "protocol/digest.h"

namespace velmora::syncengine {
namespace {

constexpr std::size_t kDigestDigits = 16;
// 60 - 1 - 16 - 11 leaves 32 bytes.
constexpr std::size_t kPrefixMaxBytes =
    kShortTempNameMaxBytes - 1 - kDigestDigits - kTempSuffix.size();

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool IsTempName(std::string_view name) {
  return name.ends_with(kTempSuffix);
}

std::string TempNameFor(std::string_view name) {
  std::string temp(name);
  temp += kTempSuffix;
  return temp;
}

std::string ShortTempNameFor(std::string_view name) {
  // For 85 three-byte characters the cut starts at 32, inside a character, and moves back to 30,
  // giving a name of 58 bytes.
  std::size_t cut = std::min(name.size(), kPrefixMaxBytes);
  while (cut > 0 && cut < name.size() && IsContinuationByte(name[cut])) --cut;
  protocol::SHA256 sha;
  // Hashes the whole name, so long names with the same beginning get different temporary names.
  sha.Update(std::as_bytes(std::span(name)));
  std::string temp(name.substr(0, cut));
  temp += '~';
  temp += sha.FinishHex().substr(0, kDigestDigits);
  temp += kTempSuffix;
  return temp;
}

}  // namespace velmora::syncengine
