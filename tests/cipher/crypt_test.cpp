/*
 * Checks the cipher from its parts up to whole round trips. Enciphering draws a number, reads the
 * clock and digests both into a control key; that key and the caller's key together key a table
 * that turns each character into a 32-digit digest, and noise is then strewn between the digits.
 * Deciphering drops the noise, takes the control key from the two ends of the text and looks the
 * digests up again. The helpers rebuild alphabet, noise set and layout independently, and a fixed
 * random source makes the drawn parts predictable.
 */
#include "common/cipher/crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cipher/hash.h"
#include "common/text/text.h"

namespace {

using morvesk::crypt::CipherRandom;
using morvesk::crypt::DecodeString;
using morvesk::crypt::EncodeString;
using morvesk::crypt::NoiseChars;
using morvesk::crypt::NoiseStrClear;
using morvesk::crypt::NoiseStrGenerate;
using morvesk::text::ToCodePoints;
using morvesk::text::ToUtf8;

// The two keys differ in their last character alone, so a test with the second shows that even the
// smallest change of key defeats deciphering.
constexpr std::string_view kKey = "T3st\"\\;$#k=y+% &@9";
constexpr std::string_view kOtherKey = "T3st\"\\;$#k=y+% &@8";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// A source whose noise decision is fixed: every character gets noise, or none
// does. Noise characters are taken in turn; the clock stands still.
class FixedRandom final : public CipherRandom {
 public:
  FixedRandom(bool noise, int number, double seconds)
      : noise_(noise), number_(number), seconds_(seconds) {}

  // Tells the purpose of a draw by its bounds. From 1 to 4 is the noise decision, where an odd
  // result means noise; from 1 to 1000 is the control number. Other ranges walk through their
  // values in turn and wrap at the end, so the result stays within bounds.
  int Uniform(int low, int high) override {
    ++draws_;
    if (low == 1 && high == 4)
      return noise_ ? (draws_ % 2 == 0 ? 1 : 3) : (draws_ % 2 == 0 ? 2 : 4);
    if (low == 1 && high == 1000) return number_;
    return low + (next_++ % (high - low + 1));
  }
  // Reading the clock counts as a draw too, so Draws() being 0 proves that neither numbers nor
  // time were asked for.
  double NowSeconds() override {
    ++draws_;
    return seconds_;
  }
  int Draws() const { return draws_; }

 private:
  bool noise_;
  int number_;
  double seconds_;
  int draws_ = 0;
  int next_ = 0;
};

// 95 printable ASCII characters, 64 letters from А to я, and three extras make 162. Ё and ё lie
// outside the contiguous А to я range and must be added by hand. The order matters to the
// round-trip test, which cuts the letters out by position.
std::u32string ExpectedAlphabet() {
  std::u32string alphabet;
  for (char32_t c = U' '; c <= U'~'; ++c) alphabet.push_back(c);
  for (char32_t c = U'А'; c <= U'я'; ++c) alphabet.push_back(c);
  alphabet += U"Ёё№";
  return alphabet;
}

// 95 printable characters less 16 hex digits, plus the numero sign, make 80. Capital A to F stay
// in the set, so they are noise and not digits.
const std::u32string& ExpectedNoise() {
  static const std::u32string noise = [] {
    std::u32string set;
    for (char32_t c = U' '; c <= U'~'; ++c) {
      if (kHexDigits.find(static_cast<char>(c)) == std::string_view::npos) set.push_back(c);
    }
    set.push_back(U'№');
    return set;
  }();
  return noise;
}

bool IsNoise(char32_t c) { return ExpectedNoise().find(c) != std::u32string::npos; }
bool IsHexDigit(char32_t c) {
  // The range check must come before the cast: Cyrillic а is U+0430, and cut to one byte it would
  // be 0x30, the digit 0.
  return c < 128 && kHexDigits.find(static_cast<char>(c)) != std::string_view::npos;
}

// Reverses characters and not bytes, since reversed bytes would break every character longer than
// one byte.
std::string Reversed(std::string_view utf8) {
  std::u32string characters = ToCodePoints(utf8);
  std::reverse(characters.begin(), characters.end());
  return ToUtf8(characters);
}

std::string WithCapitals(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// The noise-free enciphered text, built straight from the layout: the control
// key's tail reversed, the entries reversed from the last, the head reversed.
std::string ExpectedLayout(std::string_view plaintext, std::string_view controlKey,
                           std::string_view key) {
  const std::u32string control = ToCodePoints(controlKey);
  // The control key goes after the caller's key, and the digest of the two keys the table; the
  // order is part of the format.
  const std::string fullKey = morvesk::hash::md5(std::string(key) + std::string(controlKey));
  // A control key has 32 characters: the last 6 open the text and the first 26 close it. With 32
  // digits per character in between, n characters give 32n + 32.
  std::string layout = Reversed(ToUtf8(control.substr(26)));
  const std::u32string characters = ToCodePoints(plaintext);
  for (auto c = characters.rbegin(); c != characters.rend(); ++c) {
    layout += Reversed(morvesk::hash::md5(fullKey + ToUtf8(*c)));
  }
  return layout + Reversed(ToUtf8(control.substr(0, 26)));
}

std::string Encoded(std::string_view plaintext, std::string_view key = kKey) {
  // A failure is recorded but does not stop the calling test, which goes on with an empty text.
  const std::optional<std::string> enciphered = EncodeString(plaintext, key);
  EXPECT_TRUE(enciphered.has_value()) << plaintext;
  return enciphered.value_or("");
}

std::string AllPrintableAscii() {
  std::string ascii;
  for (char c = ' '; c <= '~'; ++c) ascii.push_back(c);
  return ascii;
}

TEST(NoiseChars, ArePrintableAsciiWithoutLowercaseHexAndTheNumeroSign) {
  const std::u32string noise = ToCodePoints(NoiseChars);
  const std::u32string& expected = ExpectedNoise();
  // The size is checked apart from the set, because a set would hide a character listed twice.
  EXPECT_EQ(noise.size(), 80u);
  EXPECT_EQ(std::set<char32_t>(noise.begin(), noise.end()),
            std::set<char32_t>(expected.begin(), expected.end()));
}

TEST(NoiseStrClear, DropsNoiseCharactersOnlyWholeCharactersAtATime) {
  // Line breaks and tabs are not noise and stay in the text, which is why a stray newline counts
  // as damage in the decoding tests.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {std::string(NoiseChars), ""},
      {" 0a Zq9f№ ", "0a9f"},
      {"a\nb\tc\rЖ", "a\nb\tc\rЖ"},
      // Bytes shared with the numero sign (E2 84 96) inside other characters.
      {"₽№Ж∆", "₽Ж∆"},
      {"Ёё№№№ё", "Ёёё"},
  };
  for (const auto& c : cases) EXPECT_EQ(NoiseStrClear(c.input), c.expected) << c.input;
}

TEST(NoiseStrGenerate, PutsOneNoiseCharacterInFrontOfEachCharacterDrawn) {
  const std::string text = "0aЖ№\n";
  FixedRandom always(true, 1, 0.0);
  const std::u32string noisy = ToCodePoints(NoiseStrGenerate(text, always));
  const std::u32string original = ToCodePoints(text);
  // Five characters become ten, each pair being noise and then the original. The numero sign in
  // the text is itself a noise character but is treated like the others.
  ASSERT_EQ(noisy.size(), 2 * original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    EXPECT_TRUE(IsNoise(noisy[2 * i])) << i;
    EXPECT_EQ(noisy[2 * i + 1], original[i]) << i;
  }
  FixedRandom never(false, 1, 0.0);
  EXPECT_EQ(NoiseStrGenerate(text, never), text);
}

TEST(NoiseStrGenerate, OnlyAddsNoiseAndAboutHalfTheCharactersGetSome) {
  const std::string text = "эта строка без шума: 0123456789abcdef ЁЖЩ";
  std::size_t added = 0;
  std::size_t characters = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string noisy = NoiseStrGenerate(text);
    // Both sides are cleared because the text itself holds blanks and a colon, which clearing
    // drops as well.
    ASSERT_EQ(NoiseStrClear(noisy), NoiseStrClear(text));
    added += ToCodePoints(noisy).size() - ToCodePoints(text).size();
    characters += ToCodePoints(text).size();
  }
  // The text has 41 characters, so 200 rounds make 8200 decisions. The share then strays from one
  // half by about 0.0055 as a rule, and 0.05 leaves ample room.
  EXPECT_NEAR(static_cast<double>(added) / static_cast<double>(characters), 0.5, 0.05);
}

TEST(CryptTableGenerate, MapsEveryAlphabetCharacterToItsKeyedDigestAndBack) {
  // Shaped like an MD5 digest in hex, as the full key is when a text is enciphered.
  const std::string key = "0123456789abcdef0123456789abcdef";
  const morvesk::crypt::CryptTable table = morvesk::crypt::CryptTableGenerate(key);
  const std::u32string alphabet = ExpectedAlphabet();
  ASSERT_EQ(alphabet.size(), 162u);
  EXPECT_EQ(table.encode.size(), 162u);
  EXPECT_EQ(table.decode.size(), 162u);
  for (const char32_t c : alphabet) {
    const std::string entry = morvesk::hash::md5(key + ToUtf8(c));
    ASSERT_EQ(table.encode.count(c), 1u) << ToUtf8(c);
    EXPECT_EQ(table.encode.at(c), entry);
    morvesk::crypt::EntryBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Two hex digits make one byte, so the decoding side is keyed by the raw digest and the
      // encoding side by its text.
      bytes[i] = static_cast<unsigned char>(std::stoi(entry.substr(2 * i, 2), nullptr, 16));
    }
    ASSERT_EQ(table.decode.count(bytes), 1u) << entry;
    EXPECT_EQ(table.decode.at(bytes), c);
  }
}

TEST(ControlKeySource, WritesNumberShortestTimeWithFractionAndFixedSuffix) {
  // Number and time are joined with nothing between them: 42 and 1765700000.5 give 421765700000.5.
  // Whole seconds still end in .0, and very large or very small times are written out in full,
  // without an exponent.
  const struct {
    int number;
    double seconds;
    std::string prefix;
  } cases[] = {
      {1, 1765700000.0, "11765700000.0"},
      {1000, 1765700000.123456, "10001765700000.123456"},
      {42, 1765700000.5, "421765700000.5"},
      {7, 0.1, "70.1"},
      {7, 1e22, "710000000000000000000000.0"},
      {7, 1e23, "71" + std::string(23, '0') + ".0"},  // shortest digits, not the binary value's
      {7, -0.0, "7-0.0"},
      {7, 123.0, "7123.0"},
      {7, 1765700000.1, "71765700000.1"},
      {7, 5e-324, "70." + std::string(323, '0') + "5"},
  };
  // The source for 1 and 0.5 starts with "10.5", four characters, so what follows is the suffix.
  // It is taken from the function itself and checked for its form alone.
  const std::string suffix = morvesk::crypt::ControlKeySource(1, 0.5).substr(4);
  ASSERT_EQ(suffix.size(), 4u);
  EXPECT_TRUE(
      std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
  for (const auto& c : cases) {
    EXPECT_EQ(morvesk::crypt::ControlKeySource(c.number, c.seconds), c.prefix + suffix) << c.prefix;
  }
}

TEST(EncodeString, LaysOutTailEntriesAndHeadReversedWhenNoNoiseIsDrawn) {
  const double seconds = 1765700000.25;
  const struct { std::string plaintext; } cases[] = {{"Q"}, {"Aя№ ~"}, {"{\"mac\": \"Ёж\"}"}};
  for (const auto& c : cases) {
    FixedRandom quiet(false, 777, seconds);
    // The source hands out 777 and the same seconds, so this is the very control key EncodeString
    // must arrive at.
    const std::string controlKey =
        morvesk::hash::md5(morvesk::crypt::ControlKeySource(777, seconds));
    const std::optional<std::string> enciphered = EncodeString(c.plaintext, kKey, quiet);
    ASSERT_TRUE(enciphered.has_value());
    EXPECT_EQ(*enciphered, ExpectedLayout(c.plaintext, controlKey, kKey)) << c.plaintext;
    EXPECT_EQ(enciphered->size(), 32 * ToCodePoints(c.plaintext).size() + 32);
  }
}

TEST(EncodeString, NoisyTextClearsToTheLayoutOfItsOwnControlKey) {
  const std::string plaintext = "Список № 1: каналы";
  // Clearing cannot harm the content although the plaintext holds blanks and a numero sign, since
  // those too are written as hex digests.
  const std::string cleared = NoiseStrClear(Encoded(plaintext));
  ASSERT_EQ(cleared.size(), 32 * ToCodePoints(plaintext).size() + 32);
  ASSERT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](char c) { return IsHexDigit(c); }));
  // Undoes the layout: the last 26 digits reversed are the control key's head, and the first 6
  // reversed are its tail.
  const std::string controlKey =
      Reversed(cleared.substr(cleared.size() - 26)) + Reversed(cleared.substr(0, 6));
  EXPECT_EQ(cleared, ExpectedLayout(plaintext, controlKey, kKey));
}

TEST(EncodeString, PutsAtMostSevenNoiseCharactersBeforeEachDigitAndNoneAfterTheLast) {
  // With noise on every decision each digit is preceded by seven noise characters, so the text
  // falls into groups of eight with the digit at index 7. Two characters give 96 digits and thus
  // 768 characters.
  FixedRandom loud(true, 5, 1765700000.5);
  const std::optional<std::string> saturated = EncodeString("Юг", kKey, loud);
  ASSERT_TRUE(saturated.has_value());
  const std::u32string characters = ToCodePoints(*saturated);
  ASSERT_EQ(characters.size(), 8u * (32 * 2 + 32));
  for (std::size_t i = 0; i < characters.size(); ++i) {
    EXPECT_EQ(IsHexDigit(characters[i]), i % 8 == 7) << i;
  }

  for (int round = 0; round < 100; ++round) {
    const std::u32string noisy = ToCodePoints(Encoded("Проверка шума 0-9"));
    ASSERT_TRUE(IsHexDigit(noisy.back()));
    std::size_t run = 0;
    for (const char32_t c : noisy) {
      // Counts the noise since the last digit. That the text ends in a digit is checked before the
      // loop.
      run = IsNoise(c) ? run + 1 : 0;
      ASSERT_LE(run, 7u);
      ASSERT_TRUE(IsNoise(c) || IsHexDigit(c));
    }
  }
}

// Empty input is a success with an empty result, unlike a failure, which is nullopt. Not even a
// control key is made for it.
TEST(EncodeString, EmptyPlaintextGivesEmptyTextWithoutDrawing) {
  FixedRandom source(true, 1, 1.0);
  const std::optional<std::string> enciphered = EncodeString("", kKey, source);
  ASSERT_TRUE(enciphered.has_value());
  EXPECT_EQ(*enciphered, "");
  EXPECT_EQ(source.Draws(), 0);
}

TEST(EncodeString, FailsForACharacterOutsideTheAlphabet) {
  // Several lie right beside the alphabet: 0x7F follows the tilde, and Ѐ (U+0400) comes just
  // before Ё (U+0401). In others a single bad character among good ones must fail the whole text.
  const std::string outside[] = {"\n",   "a\tb",   "caf\xC3\xA9", "\xF0\x9F\x98\x80", "Ѓ", "Ѐ",
                                 "\x7F", "ok\xFF", "ё\x01"};
  for (const std::string& plaintext : outside) {
    EXPECT_EQ(EncodeString(plaintext, kKey), std::nullopt) << plaintext;
  }
}

TEST(EncodeString, SamePlaintextTwiceGivesDifferentTextsThatBothDecipher) {
  const std::string plaintext = "{\"key\": \"value\"}";
  const std::string first = Encoded(plaintext);
  const std::string second = Encoded(plaintext);
  EXPECT_NE(first, second);
  // Once the noise is gone the texts must still differ, which shows that the control key changed
  // and not just the noise.
  EXPECT_NE(NoiseStrClear(first), NoiseStrClear(second));
  EXPECT_EQ(DecodeString(first, kKey), plaintext);
  EXPECT_EQ(DecodeString(second, kKey), plaintext);
}

TEST(CipherRoundTrip, ReturnsEveryAlphabetTextUnchanged) {
  // Skips the 95 ASCII characters and takes the 64 letters from А to я.
  const std::string russian = ToUtf8(ExpectedAlphabet().substr(95, 64)) + "Ёё";
  const std::string plaintexts[] = {
      "x",
      "№",
      russian,
      AllPrintableAscii(),
      "Ёлка № 5: \"тест\" \\ {\"a\": [1, 2]} ",
      ToUtf8(ExpectedAlphabet()),
  };
  for (const std::string& plaintext : plaintexts) {
    EXPECT_EQ(DecodeString(Encoded(plaintext), kKey), plaintext) << plaintext;
  }
}

TEST(DecodeString, IgnoresNoiseInsertedOrRemovedAnywhere) {
  const std::string plaintext = "Канал № 7";
  const std::string enciphered = Encoded(plaintext);
  EXPECT_EQ(DecodeString(NoiseStrClear(enciphered), kKey), plaintext);

  const std::u32string& noise = ExpectedNoise();
  std::mt19937 engine(12345);
  std::u32string padded = ToCodePoints(enciphered);
  for (int insertion = 0; insertion < 500; ++insertion) {
    // The position may be either end or the middle of a block. Working on code points keeps an
    // insertion from splitting a numero sign. The seed is fixed, though the enciphered text itself
    // still varies.
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, padded.size())(engine);
    const std::size_t pick =
        std::uniform_int_distribution<std::size_t>(0, noise.size() - 1)(engine);
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(at), noise[pick]);
  }
  EXPECT_EQ(DecodeString("  " + ToUtf8(padded) + " №  ", kKey), plaintext);
}

TEST(DecodeString, DamagedTextOrWrongKeyGivesEmptyText) {
  const std::string plaintext = "Первый, второй, третий";
  const std::string enciphered = Encoded(plaintext);
  const std::string clear = NoiseStrClear(enciphered);
  ASSERT_EQ(DecodeString(clear, kKey), plaintext);

  // One digit of a block in the middle changed to another lowercase digit.
  std::string changedDigit = clear;
  // Past the 6 digits of the control key's tail and ten whole blocks, at digit 13 of the next one:
  // index 339 of 736.
  const std::size_t middle = 6 + 32 * 10 + 13;
  changedDigit[middle] = changedDigit[middle] == '7' ? '8' : '7';

  // Capitals A to F are dropped as noise, which shortens the text; the other cases add or remove a
  // character and so shift the block borders. One block that is not found empties the whole
  // result, with no partial text given.
  const std::string damaged[] = {
      changedDigit,
      WithCapitals(enciphered),
      "\n" + enciphered,
      enciphered + "\n",
      "\r" + enciphered,
      enciphered + "\r\n",
      clear.substr(1),
      clear.substr(0, clear.size() - 1),
      clear.substr(0, 300) + "Ж" + clear.substr(300),
  };
  for (const std::string& text : damaged) EXPECT_EQ(DecodeString(text, kKey), "") << text;
  EXPECT_EQ(DecodeString(enciphered, kOtherKey), "");
}

TEST(DecodeString, IgnoresAnIncompleteLastBlock) {
  // Blocks are read from the text's end, so extra digits put after the first 6 are what is left
  // over at the end of the reading. Rests of 1, 17 and 31 digits are ignored; the full 32 below
  // make a block that is in no table.
  const std::string clear = NoiseStrClear(Encoded("ok"));
  // The body's end lies right after the control key's reversed tail.
  for (const std::string& extra : {std::string("7"), std::string("0123456789abcdef0"),
                                   std::string("0123456789abcdef0123456789abcde")}) {
    const std::string longer = clear.substr(0, 6) + extra + clear.substr(6);
    EXPECT_EQ(DecodeString(longer, kKey), "ok") << extra.size();
  }
  const std::string fullExtraBlock = clear.substr(0, 6) + std::string(32, 'a') + clear.substr(6);
  EXPECT_EQ(DecodeString(fullExtraBlock, kKey), "");
}

TEST(DecodeString, CountsInvalidUtf8AsReplacementCharacters) {
  const std::string clear = NoiseStrClear(Encoded("ok"));
  const std::string partial(30, '7');
  ASSERT_EQ(DecodeString(clear.substr(0, 6) + partial + "№" + clear.substr(6), kKey), "ok");
  // Byte by byte this would clear to a numero sign and leave a partial block
  // of 31 characters; as characters the stray bytes fill the block.
  const std::string invalid = clear.substr(0, 6) + partial + "\xE2G\x84\x96" + clear.substr(6);
  EXPECT_EQ(DecodeString(invalid, kKey), "");
  // The three stray bytes count as one replacement character each and the G goes as noise, so 30 +
  // 3 = 33 characters fill a block. Writing the replacements out beforehand must change nothing.
  EXPECT_EQ(DecodeString(ToUtf8(ToCodePoints(invalid)), kKey), "");
}

// The length that counts is the one after clearing: the noise set twice over is 160 characters
// long but leaves none. One character needs 32 digits and the control key 32 more, so 63 are
// already too few.
TEST(DecodeString, TextsShorterThanTwoBlocksGiveEmptyText) {
  const std::string clear = NoiseStrClear(Encoded("Q"));
  ASSERT_EQ(clear.size(), 64u);
  EXPECT_EQ(DecodeString(clear, kKey), "Q");
  const std::string shortTexts[] = {
      "",
      std::string(NoiseChars),
      std::string(NoiseChars) + std::string(NoiseChars),
      clear.substr(1),
      clear.substr(0, 63),
      clear.substr(0, 32),
      "0",
  };
  for (const std::string& text : shortTexts) EXPECT_EQ(DecodeString(text, kKey), "") << text;
}

TEST(DecodeString, CountsAControlKeyOfOtherCharactersInCharacters) {
  // Nothing but the digest of the full key is taken from the control key, so
  // a control key holding non-noise letters still keys the table.
  const std::string controlKey = "Ж123456789abcdef0123456789\tЁ1234";
  const std::string plaintext = "Привет";
  EXPECT_EQ(DecodeString(ExpectedLayout(plaintext, controlKey, kKey), kKey), plaintext);
}

TEST(DefaultCipherRandom, DrawsWithinBoundsAndReadsTheSystemClock) {
  CipherRandom& random = morvesk::crypt::DefaultCipherRandom();
  std::set<int> seen;
  // Both bounds can be drawn. The chance that 400 draws miss one of four values is negligible.
  for (int draw = 0; draw < 400; ++draw) seen.insert(random.Uniform(1, 4));
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4}));
  for (int draw = 0; draw < 100; ++draw) EXPECT_EQ(random.Uniform(7, 7), 7);
  std::set<int> signs;
  for (int draw = 0; draw < 100; ++draw) {
    // The span from INT_MIN to INT_MAX does not fit an int, so a source that computes it in int
    // would overflow. Both signs must turn up.
    signs.insert(random.Uniform(INT_MIN, INT_MAX) < 0 ? -1 : 1);
  }
  EXPECT_EQ(signs.size(), 2u);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::fabs(random.NowSeconds() - now), 5.0);
}

// The noise set has 80 members and control numbers run to 1000: draws must
// cover such ranges evenly, or the noise would favour some characters.
TEST(DefaultCipherRandom, DrawsEvenlyOverRangesThatAreNoPowerOfTwo) {
  CipherRandom& random = morvesk::crypt::DefaultCipherRandom();
  for (const int size : {80, 1000}) {
    const int perValue = 400;
    std::vector<int> counts(static_cast<std::size_t>(size));
    for (int draw = 0; draw < size * perValue; ++draw) {
      // The two bounds checks stop the test before a bad value could index outside counts.
      const int value = random.Uniform(1, size);
      ASSERT_GE(value, 1);
      ASSERT_LE(value, size);
      ++counts[static_cast<std::size_t>(value - 1)];
    }
    double chiSquare = 0;
    for (const int count : counts) chiSquare += std::pow(count - perValue, 2) / perValue;
    // Twice the degrees of freedom: an even source passes this but once in
    // millions of runs, and a skewed one fails at once.
    EXPECT_LT(chiSquare, 2.0 * size) << size;
  }
}

// Each thread has its own source, seeded on its own: two threads never share
// one sequence of draws.
TEST(DefaultCipherRandom, EachThreadDrawsItsOwnSequence) {
  // The source is fetched inside the lambda, so each thread gets its own; a reference taken
  // beforehand would make both threads draw from one.
  const auto draws = [] {
    std::vector<int> values;
    for (int draw = 0; draw < 64; ++draw) {
      values.push_back(morvesk::crypt::DefaultCipherRandom().Uniform(0, 1 << 30));
    }
    return values;
  };
  std::vector<int> first, second;
  std::thread one([&] { first = draws(); });
  std::thread two([&] { second = draws(); });
  // Both threads must have ended before their results are read. With 64 draws from about a billion
  // values, equal sequences by chance are out of the question.
  one.join();
  two.join();
  EXPECT_NE(first, second);
  EXPECT_NE(first, draws());
}

}  // namespace
