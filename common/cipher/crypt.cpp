#include "common/cipher/crypt.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "common/cipher/hash.h"
#include "common/platform/md5.h"
#include "common/text/text.h"

namespace morvesk::crypt {

// In code point order; the numero sign is spelled as bytes so the source
// does not depend on the compiler's execution character set.
const std::string_view NoiseChars =
    " !\"#$%&'()*+,-./:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`ghijklmnopqrstuvwxyz{|}~\xE2\x84\x96";

namespace {

constexpr std::size_t kEntryLength = 32;
constexpr std::size_t kHeadLength = 26;  // control key digits in front of the entries
constexpr std::size_t kTailLength = 6;   // control key digits behind them
// Shorter texts hold no complete block, so nothing can be deciphered.
constexpr std::size_t kShortestDecipherable = kHeadLength + kEntryLength + kTailLength;
constexpr int kNoisePasses = 3;
constexpr int kLargestControlNumber = 1000;
constexpr std::string_view kControlKeySuffix = "kvrs";

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Printable ASCII, the numero sign, and the Russian letters with Ё and ё.
constexpr std::array<CodeRange, 5> kAlphabetRanges = {{
    {0x0020, 0x007E},
    {0x2116, 0x2116},
    {0x0401, 0x0401},
    {0x0410, 0x044F},
    {0x0451, 0x0451},
}};

constexpr std::size_t kAlphabetSize = 162;

// The position of c in the alphabet (the ranges in order), or -1 outside it.
int AlphabetPosition(char32_t c) {
  int first = 0;
  for (const CodeRange& range : kAlphabetRanges) {
    if (c >= range.first && c <= range.last) return first + static_cast<int>(c - range.first);
    first += static_cast<int>(range.last - range.first + 1);
  }
  return -1;
}

bool IsInAlphabet(char32_t c) { return AlphabetPosition(c) >= 0; }

// The alphabet's characters by position, and each one's UTF-8 bytes.
struct Alphabet {
  std::u32string characters;
  std::vector<std::string> utf8;
};

const Alphabet& CipherAlphabet() {
  static const Alphabet alphabet = [] {
    Alphabet built;
    for (const CodeRange& range : kAlphabetRanges) {
      for (char32_t c = range.first; c <= range.last; ++c) {
        built.characters.push_back(c);
        built.utf8.push_back(text::ToUtf8(c));
      }
    }
    return built;
  }();
  return alphabet;
}

bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Each noise character as its own UTF-8 text, so a draw can pick one by index.
const std::vector<std::string_view>& NoiseMembers() {
  static const std::vector<std::string_view> members = [] {
    std::vector<std::string_view> list;
    std::size_t start = 0;
    for (std::size_t at = 1; at <= NoiseChars.size(); ++at) {
      if (at == NoiseChars.size() || StartsCharacter(NoiseChars[at])) {
        list.push_back(NoiseChars.substr(start, at - start));
        start = at;
      }
    }
    return list;
  }();
  return members;
}

// Each noise character as bytes padded to one word, for the noise pass.
constexpr std::size_t kInsertBytes = 4;
struct NoiseInsert {
  std::array<char, kInsertBytes> bytes{};
  std::size_t length = 0;
};
using NoiseInserts = std::vector<NoiseInsert>;

// Index 0 is no insert at all, noise member i is at i + 1: every character
// of a pass copies one word and moves on by its length, noise or none.
const NoiseInserts& NoiseInsertTable() {
  static const NoiseInserts table = [] {
    NoiseInserts built(1);
    for (const std::string_view member : NoiseMembers()) {
      NoiseInsert insert;
      std::copy(member.begin(), member.end(), insert.bytes.begin());
      insert.length = member.size();
      built.push_back(insert);
    }
    return built;
  }();
  return table;
}

std::size_t InsertIndex(std::int8_t member) { return static_cast<std::size_t>(member + 1); }

// Noise removal works on bytes: a one-byte noise character is known by its
// byte alone, a multi-byte one (the numero sign) by its lead byte and then
// its whole sequence.
enum ByteKind : unsigned char { kNoiseByte = 0, kContentByte = 1, kMaybeNoiseStart = 2 };

struct NoiseBytes {
  std::array<ByteKind, 256> kinds;
  std::vector<std::string_view> multiByte;
};

const NoiseBytes& NoiseByteTables() {
  static const NoiseBytes tables = [] {
    NoiseBytes built;
    built.kinds.fill(kContentByte);
    for (const std::string_view member : NoiseMembers()) {
      const auto lead = static_cast<unsigned char>(member.front());
      built.kinds[lead] = member.size() == 1 ? kNoiseByte : kMaybeNoiseStart;
      if (member.size() > 1) built.multiByte.push_back(member);
    }
    return built;
  }();
  return tables;
}

// Length of the multi-byte noise character the text starts with, or 0.
std::size_t MultiByteNoiseLength(const NoiseBytes& noise, std::string_view text) {
  for (const std::string_view member : noise.multiByte) {
    if (text.starts_with(member)) return member.size();
  }
  return 0;
}

// Writes the text without its noise characters to out, which has room for
// the whole text, and returns the length written. Every byte is stored and
// the output moves on only past content, so there is no unpredictable branch
// per byte.
std::size_t ClearNoiseInto(std::string_view text, char* out) {
  const NoiseBytes& noise = NoiseByteTables();
  char* const start = out;
  for (std::size_t at = 0; at < text.size();) {
    const ByteKind kind = noise.kinds[static_cast<unsigned char>(text[at])];
    if (kind == kMaybeNoiseStart) {
      if (const std::size_t length = MultiByteNoiseLength(noise, text.substr(at))) {
        at += length;
        continue;
      }
    }
    *out = text[at++];
    out += kind != kNoiseByte;
  }
  return static_cast<std::size_t>(out - start);
}

constexpr std::array<signed char, 128> kHexValues = [] {
  std::array<signed char, 128> values{};
  values.fill(-1);
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<signed char>(digit);
  for (int letter = 0; letter < 6; ++letter)
    values['a' + letter] = static_cast<signed char>(10 + letter);
  return values;
}();

char32_t CodeOf(char byte) { return static_cast<unsigned char>(byte); }
char32_t CodeOf(char32_t c) { return c; }

// Value of a lowercase hexadecimal digit, or -1 for any other character.
int HexValue(char32_t c) { return c < kHexValues.size() ? kHexValues[c] : -1; }

// The entry 32 characters spell, or nullopt when one is no lowercase hex digit.
template <typename Char>
std::optional<EntryBytes> ParseEntry(std::basic_string_view<Char> digits) {
  EntryBytes entry{};
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const int high = HexValue(CodeOf(digits[2 * i]));
    const int low = HexValue(CodeOf(digits[2 * i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    entry[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return entry;
}

// The table of one message, built without a single allocation: every entry
// as hex digits and as bytes by alphabet position, and an open-addressed
// index from an entry's bytes back to its position.
constexpr std::size_t kSlotCount = 512;  // at most a third full, so probes stay short
struct FlatTable {
  std::array<std::array<char, kEntryLength>, kAlphabetSize> hex;
  std::array<EntryBytes, kAlphabetSize> bytes;
  std::array<std::uint8_t, kSlotCount> slots;  // alphabet position + 1; 0 for an empty slot
};

std::size_t FirstSlot(const EntryBytes& entry) { return EntryBytesHash{}(entry) % kSlotCount; }

// False when the system offers no MD5.
bool BuildFlatTable(std::string_view key, FlatTable& table) {
  const Alphabet& alphabet = CipherAlphabet();
  std::string source(key);
  table.slots.fill(0);
  for (std::size_t position = 0; position < kAlphabetSize; ++position) {
    source.resize(key.size());
    source += alphabet.utf8[position];
    const std::optional<platform::Md5Digest> digest = platform::Md5(source);
    if (!digest) return false;
    table.bytes[position] = *digest;
    hash::WriteHex(*digest, table.hex[position].data());
    std::size_t slot = FirstSlot(*digest);
    while (table.slots[slot] != 0) slot = (slot + 1) % kSlotCount;
    table.slots[slot] = static_cast<std::uint8_t>(position + 1);
  }
  return true;
}

// The alphabet position whose entry has these bytes, or -1.
int FindPosition(const FlatTable& table, const EntryBytes& entry) {
  for (std::size_t slot = FirstSlot(entry);; slot = (slot + 1) % kSlotCount) {
    const std::uint8_t held = table.slots[slot];
    if (held == 0) return -1;
    if (table.bytes[held - 1] == entry) return held - 1;
  }
}

std::string Utf8Of(std::string_view text) { return std::string(text); }
std::string Utf8Of(std::u32string_view text) { return text::ToUtf8(text); }

std::string FullKey(std::string_view protectKey, std::string_view controlKey) {
  return md5(std::string(protectKey).append(controlKey));
}

// Deciphering after noise removal, over bytes when the text is pure ASCII
// (the normal case, where bytes are characters) and over code points otherwise.
template <typename Char>
std::string DecodeCleared(std::span<Char> cleared, std::string_view protectKey) {
  if (cleared.size() < kShortestDecipherable) return {};
  std::reverse(cleared.begin(), cleared.end());
  const std::basic_string_view<Char> reversed(cleared.data(), cleared.size());
  const std::size_t bodyEnd = reversed.size() - kTailLength;
  const std::string controlKey =
      Utf8Of(reversed.substr(0, kHeadLength)) + Utf8Of(reversed.substr(bodyEnd));
  const std::string fullKey = FullKey(protectKey, controlKey);
  FlatTable table;
  if (fullKey.empty() || !BuildFlatTable(fullKey, table)) return {};

  const Alphabet& alphabet = CipherAlphabet();
  std::string plaintext;
  plaintext.reserve((bodyEnd - kHeadLength) / kEntryLength);
  // A last block shorter than an entry is ignored.
  for (std::size_t at = kHeadLength; at + kEntryLength <= bodyEnd; at += kEntryLength) {
    const std::optional<EntryBytes> entry = ParseEntry(reversed.substr(at, kEntryLength));
    if (!entry) return {};
    const int position = FindPosition(table, *entry);
    if (position < 0) return {};
    plaintext += alphabet.utf8[static_cast<std::size_t>(position)];
  }
  return plaintext;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// The fewest significant digits that read back exactly, and the power of ten
// of the first: 1765700000.25 gives "176570000025" and 9. C's own formatting
// and parsing (correctly rounded, the "C" locale throughout this program)
// instead of std::to_chars, whose object in the static C++ runtime would make
// the program load the maths library for nothing.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDigits ShortestRoundTrip(double value) {
  constexpr int kMaxPrecision = 16;  // 17 significant digits always read back
  std::array<char, 40> buffer{};
  for (int precision = 0; precision <= kMaxPrecision; ++precision) {
    std::snprintf(buffer.data(), buffer.size(), "%.*e", precision, value);
    if (std::strtod(buffer.data(), nullptr) == value) break;
  }
  // buffer holds [-]d[.ddd]e±xx
  ShortestDigits shortest;
  const char* at = buffer.data();
  shortest.negative = *at == '-';
  if (shortest.negative) ++at;
  for (; *at != 'e'; ++at) {
    if (*at != '.') shortest.digits += *at;
  }
  shortest.exponent = std::atoi(at + 1);
  while (shortest.digits.size() > 1 && shortest.digits.back() == '0') shortest.digits.pop_back();
  return shortest;
}

// Shortest round-trip decimal in fixed notation (never an exponent), with a
// fraction part even for a whole number.
std::string DecimalWithFraction(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  const ShortestDigits shortest = ShortestRoundTrip(value);
  const std::string& digits = shortest.digits;
  const int integerDigits = shortest.exponent + 1;
  std::string decimal = shortest.negative ? "-" : "";
  if (integerDigits <= 0) {
    decimal += "0." + std::string(static_cast<std::size_t>(-integerDigits), '0') + digits;
  } else if (static_cast<std::size_t>(integerDigits) >= digits.size()) {
    decimal += digits + std::string(integerDigits - digits.size(), '0') + ".0";
  } else {
    const auto split = static_cast<std::size_t>(integerDigits);
    decimal += digits.substr(0, split) + "." + digits.substr(split);
  }
  return decimal;
}

std::uint64_t SeedFromDevice() {
  try {
    std::random_device device;
    return std::uint64_t{device()} << 32 | device();
  } catch (...) {
    // No entropy device: the clock still makes runs differ.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// xoshiro256** (Blackman and Vigna): a general-purpose generator cheaper per
// draw than the Mersenne Twister with the standard distribution. The noise of
// a reply draws tens of thousands of numbers, and the service enciphers every
// list it sends.
class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed) {
    // splitmix64 spreads one seed over the whole state, never all zero.
    for (std::uint64_t& word : state_) {
      seed += 0x9E3779B97F4A7C15u;
      std::uint64_t mixed = seed;
      mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
      mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
      word = mixed ^ (mixed >> 31);
    }
  }

  std::uint64_t Next() {
    const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = std::rotl(state_[3], 45);
    return result;
  }

 private:
  std::array<std::uint64_t, 4> state_;
};

class StandardCipherRandom final : public CipherRandom {
 public:
  StandardCipherRandom() : engine_(SeedFromDevice()) {}

  // Lemire's multiply-and-reject: unbiased, and a division only on the rare
  // draw that might fall in the biased part.
  int Uniform(int low, int high) override {
    const std::uint32_t range =
        static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1;
    if (range == 0) return static_cast<int>(engine_.Next() >> 32);  // every int
    std::uint64_t product = (engine_.Next() >> 32) * range;
    if (static_cast<std::uint32_t>(product) < range) {
      const std::uint32_t threshold = -range % range;
      while (static_cast<std::uint32_t>(product) < threshold) {
        product = (engine_.Next() >> 32) * range;
      }
    }
    return low + static_cast<int>(product >> 32);
  }

  double NowSeconds() override {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
  }

  // 32 bits a character, two characters a draw of the engine: the top bit
  // says whether noise goes in front, the other 31 which one (Lemire's
  // method again, drawing afresh on the rare biased value).
  // The engine is copied into a local for the pass: stores into the plan
  // (bytes, which may alias anything) would otherwise reload and store its
  // state around every draw.
  void DrawNoise(std::span<std::int8_t> plan, int members) override {
    const auto range = static_cast<std::uint64_t>(members);
    const std::uint64_t threshold = kBit31 % range;  // 2^31 mod range
    Xoshiro256 engine = engine_;
    for (std::size_t i = 0; i < plan.size(); i += 2) {
      const std::uint64_t bits = engine.Next();
      plan[i] = NoiseMember(engine, bits >> 32, range, threshold);
      if (i + 1 < plan.size()) {
        plan[i + 1] = NoiseMember(engine, bits & 0xFFFFFFFFu, range, threshold);
      }
    }
    engine_ = engine;
  }

 private:
  static constexpr std::uint64_t kBit31 = std::uint64_t{1} << 31;

  // The member is drawn whether or not it is kept, so no branch on the coin.
  static std::int8_t NoiseMember(Xoshiro256& engine, std::uint64_t bits, std::uint64_t range,
                                 std::uint64_t threshold) {
    std::uint64_t product = (bits & (kBit31 - 1)) * range;
    while ((product & (kBit31 - 1)) < threshold) product = (engine.Next() >> 33) * range;
    const auto member = static_cast<std::int8_t>(product >> 31);
    return (bits & kBit31) != 0 ? member : std::int8_t{-1};
  }

  Xoshiro256 engine_;
};

}  // namespace

CipherRandom& DefaultCipherRandom() {
  // One per thread: the service enciphers on many threads at once, and a
  // shared engine would need a lock around every draw.
  thread_local StandardCipherRandom random;
  return random;
}

std::string md5(std::string_view text) { return hash::md5(text); }

void CipherRandom::DrawNoise(std::span<std::int8_t> plan, int members) {
  for (std::int8_t& member : plan) {
    // Draws 1 and 3 put a noise character in front.
    member = static_cast<std::int8_t>(Uniform(1, 4) % 2 == 1 ? Uniform(0, members - 1) : -1);
  }
}

std::string NoiseStrGenerate(std::string_view text, CipherRandom& random) {
  // A local pointer: the byte stores below could otherwise change the
  // vector's, as far as the compiler knows.
  const NoiseInsert* const inserts = NoiseInsertTable().data();
  const int members = static_cast<int>(NoiseInsertTable().size()) - 1;
  // Left uninitialised: the draws fill every element.
  const auto characters =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCharacter));
  const auto planned = std::make_unique_for_overwrite<std::int8_t[]>(characters);
  const std::span<std::int8_t> plan(planned.get(), characters);
  random.DrawNoise(plan, members);
  std::size_t noisyBytes = text.size();
  for (const std::int8_t member : plan) noisyBytes += inserts[InsertIndex(member)].length;
  // Each insert is stored as one fixed-size word and the output moves on by
  // its length, so the last word needs room past the end.
  std::string noisy(noisyBytes + kInsertBytes, '\0');
  char* out = noisy.data();
  const std::int8_t* next = planned.get();
  for (const char byte : text) {
    const bool starts = StartsCharacter(byte);
    const NoiseInsert& insert = inserts[starts ? InsertIndex(*next) : 0];
    next += starts;
    std::memcpy(out, insert.bytes.data(), kInsertBytes);
    out += insert.length;
    *out++ = byte;
  }
  noisy.resize(noisyBytes);
  return noisy;
}

std::string NoiseStrClear(std::string_view text) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(text.size());
  return std::string(buffer.get(), ClearNoiseInto(text, buffer.get()));
}

CryptTable CryptTableGenerate(std::string_view key) {
  CryptTable table;
  auto flat = std::make_unique<FlatTable>();
  if (!BuildFlatTable(key, *flat)) return table;
  const std::u32string& characters = CipherAlphabet().characters;
  for (std::size_t position = 0; position < kAlphabetSize; ++position) {
    table.encode.emplace(characters[position],
                         std::string(flat->hex[position].data(), kEntryLength));
    table.decode.emplace(flat->bytes[position], characters[position]);
  }
  return table;
}

std::string ControlKeySource(int number, double seconds) {
  return std::to_string(number) + DecimalWithFraction(seconds) + std::string(kControlKeySuffix);
}

std::optional<std::string> EncodeString(std::string_view plaintext, std::string_view protectKey,
                                        CipherRandom& random) {
  if (plaintext.empty()) return std::string();
  const std::u32string characters = text::ToCodePoints(plaintext);
  if (!std::all_of(characters.begin(), characters.end(), IsInAlphabet)) return std::nullopt;

  const int number = random.Uniform(1, kLargestControlNumber);
  const std::string controlKey = md5(ControlKeySource(number, random.NowSeconds()));
  const std::string fullKey = FullKey(protectKey, controlKey);
  FlatTable table;
  if (controlKey.empty() || fullKey.empty() || !BuildFlatTable(fullKey, table)) {
    return std::nullopt;
  }

  std::string framed;
  framed.reserve(kEntryLength * (characters.size() + 1));
  framed.append(controlKey, 0, kHeadLength);
  for (const char32_t c : characters) {
    framed.append(table.hex[static_cast<std::size_t>(AlphabetPosition(c))].data(), kEntryLength);
  }
  framed.append(controlKey, kHeadLength, kTailLength);
  // Only hex digits so far: reversing the bytes reverses the characters.
  std::reverse(framed.begin(), framed.end());
  for (int pass = 0; pass < kNoisePasses; ++pass) framed = NoiseStrGenerate(framed, random);
  return framed;
}

std::string DecodeString(std::string_view enciphered, std::string_view protectKey) {
  // Left uninitialised: a long enciphered text is mostly noise, and memory
  // never written is never touched. Deciphering works in this buffer, with
  // no copy of the cleared text.
  const auto buffer = std::make_unique_for_overwrite<char[]>(enciphered.size());
  const std::span<char> cleared(buffer.get(), ClearNoiseInto(enciphered, buffer.get()));
  if (IsAscii(std::string_view(cleared.data(), cleared.size()))) {
    return DecodeCleared(cleared, protectKey);
  }
  // Other characters survived: count in code points. Byte-wise noise removal
  // is exact on valid UTF-8 only, so invalid bytes first become U+FFFD, as
  // everywhere else. (A pure ASCII result proves the input valid: every other
  // byte belonged to a removed numero sign.)
  const std::string repaired = text::ToUtf8(text::ToCodePoints(enciphered));
  std::u32string characters = text::ToCodePoints(NoiseStrClear(repaired));
  return DecodeCleared(std::span<char32_t>(characters), protectKey);
}

}  // namespace morvesk::crypt
