// The message cipher: a keyed substitution of each character by a 32-digit
// entry, framed by a fresh control key, reversed, and scattered with noise
// characters that the receiver drops. Texts are UTF-8; every position and
// length counts characters.
//
// Failures are results, never exceptions: the empty text where a text cannot
// be deciphered, nullopt where one cannot be enciphered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvesk::crypt {

// The 80 noise characters (UTF-8): printable ASCII without 0-9 and a-f, and
// the numero sign. None is a lowercase hexadecimal digit.
extern const std::string_view NoiseChars;

// The random source and clock the cipher draws from; tests fix them.
class CipherRandom {
 public:
  virtual ~CipherRandom() = default;
  // A whole number drawn uniformly from [low, high].
  virtual int Uniform(int low, int high) = 0;
  // Seconds since the Unix epoch, with the fraction.
  virtual double NowSeconds() = 0;
  // The noise of one pass over plan.size() characters, one after the other:
  // a noise character goes in front of a character on a draw of 1 or 3 from
  // [1, 4], and which one is then drawn from [0, members - 1]. Stores that
  // index, or -1 for none. This default draws through Uniform; a source may
  // draw otherwise if every character's draws stay independent and uniform.
  virtual void DrawNoise(std::span<std::int8_t> plan, int members);
};

// The calling thread's general-purpose source: seeded once per thread from
// the system, never by the caller; use it on that thread only.
CipherRandom& DefaultCipherRandom();

// An entry as the 16 bytes its 32 hexadecimal digits spell, high half first.
using EntryBytes = std::array<unsigned char, 16>;

// MD5 output is uniform, so its first eight bytes are a good hash already.
struct EntryBytesHash {
  std::size_t operator()(const EntryBytes& entry) const noexcept {
    std::uint64_t head = 0;
    std::memcpy(&head, entry.data(), sizeof head);
    return static_cast<std::size_t>(head);
  }
};

struct CryptTable {
  std::unordered_map<char32_t, std::string> encode;                 // character -> 32 hex digits
  std::unordered_map<EntryBytes, char32_t, EntryBytesHash> decode;  // entry -> character
};

// MD5 of the UTF-8 bytes as 32 lowercase hexadecimal digits; the empty text
// when the system offers no MD5, and then nothing is enciphered or deciphered.
std::string md5(std::string_view text);

// One noise pass: each character gets a noise character in front of it with
// probability one half.
std::string NoiseStrGenerate(std::string_view text, CipherRandom& random = DefaultCipherRandom());

// The text without its noise characters.
std::string NoiseStrClear(std::string_view text);

// The table for a key: each of the 162 alphabet characters maps to
// md5(key + character), and back.
CryptTable CryptTableGenerate(std::string_view key);

// The text whose digest is the control key: the drawn number, the clock as
// the shortest decimal that reads back exactly (always with a fraction
// part), and a fixed suffix of four lowercase letters.
std::string ControlKeySource(int number, double seconds);

// The enciphered text; the empty text for the empty plaintext; nullopt when
// the plaintext holds a character outside the 162-character alphabet or the
// system offers no MD5.
std::optional<std::string> EncodeString(std::string_view plaintext, std::string_view protectKey,
                                        CipherRandom& random = DefaultCipherRandom());

// The plaintext, or the empty text when the input is empty or cannot be
// deciphered (wrong key, damaged text). Never a part of a plaintext.
std::string DecodeString(std::string_view enciphered, std::string_view protectKey);

}  // namespace morvesk::crypt
