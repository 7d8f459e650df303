/*
 * Converts between bytes and padded Base64 text. Both public encoders hand their bytes to one
 * internal routine, which turns three bytes into four characters. Decoding looks each character up
 * in a reverse table built at compile time from the same alphabet, so the two directions cannot
 * disagree.
 */
#include "platform/foundation/Base64.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries outside the alphabet hold -1, "=" among them, which is how the decoder tells a stray
// character from the value 0 of "A".
constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kDecode = makeDecodeTable();

std::string encode(const std::uint8_t* p, std::size_t n) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string base64Encode(const Data& bytes) { return encode(bytes.data(), bytes.size()); }

std::string base64Encode(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<Data> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  Data out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataChars = text.size() - padding;
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    int v = kDecode[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;  // outside the alphabet, or "=" before the end
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  // The last quantum: 2 characters give 1 byte, 3 give 2.
  if (padding == 2) {
    // Two characters hold 12 bits, and the low 4 are filler: "TQ==" gives 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 77, "M".
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (padding == 1) {
    // Three characters hold 18 bits, the low 2 filler; each cast keeps just the lowest 8 bits of
    // the shifted value.
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace platform
