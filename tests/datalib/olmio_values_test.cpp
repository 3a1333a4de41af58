/*
 * Checks the way of a string into a key list and back: it is encoded into pieces, stored under a
 * key and its continuation keys, broken into lines if a width is set, and joined and decoded again
 * on reading. Encoding, decoding and line breaking are first compared with exact stored text, and
 * random strings then run through the whole chain. Line ends do not come back as given, since CR
 * LF, CR and LF are all read as LF, so expected strings pass through with_lf_line_ends first. The
 * last test covers the list operations themselves: replacing, searching, removing and the warnings
 * for long keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/line_ends.h"

namespace {

constexpr uint32_t OLMTEST_SEED = 20240531;

// Restores the default line width when a test ends.
std::string decode(const std::string& stored) {
  return olm_decode_value(stored.data(), stored.size());
}

// The string a reader gets back: every line end (CR LF, CR, LF) becomes LF.
std::string with_lf_line_ends(const std::string& s) {
  return test_lf_line_ends(s);
}

// Random strings of letters, blanks, TAB, braces, ";", backslash, quotes and line ends.
std::string random_value(std::mt19937& rng, size_t maxlen) {
  // More than half of the units are characters that need escaping or quoting, or that line
  // breaking looks at. CR LF is a unit of its own so that it turns up often. There is no zero
  // byte, because the strings are later passed on as C strings.
  static const char* const units[] = {"a",  "b",  "Z",  " ",  "\t",   "{", "}", ";",
                                      "\\", "\"", "\r", "\n", "\r\n", "x", "y", "  "};
  std::uniform_int_distribution<size_t> length(0, maxlen);
  std::uniform_int_distribution<size_t> unit(0, sizeof(units) / sizeof(units[0]) - 1);
  std::string s;
  // Whole units are added until n is reached, so a two-character unit at the end can make the
  // string one longer than n.
  size_t n = length(rng);
  while (s.size() < n) s += units[unit(rng)];
  return s;
}

TEST(OlmValues, EncodingOfSpecialCharactersAndQuotes) {
  // Braces, semicolons, backslashes and line ends become backslash pairs. Quotes are put around a
  // string that is empty or has white space or a quote at either end, since a reader strips these;
  // a quote in the middle needs nothing.
  struct EncodeCase {
    const char* name;
    std::string string;
    std::string stored;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"empty", "", "\"\""},
      {"braces and terminator", "{a;b}", "\\(a\\:b\\)"},
      {"backslash", "a\\b", "a\\\\b"},
      {"line ends", "a\r\nb\rc\nd", "a\\lb\\lc\\ld"},
      {"leading blank", " a", "\" a\""},
      {"trailing TAB", "a\t", "\"a\t\""},
      {"leading quote", "\"a", "\"\"a\""},
      {"trailing quote", "a\"", "\"a\"\""},
      {"inner quote", "a\"b", "a\"b"},
      {"only a line end", "\n", "\\l"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    olm_encode_pieces(c.string.data(), c.string.size(), pieces);
    // An empty string must still give one piece, the two quotes, so that its key gets a value.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], c.stored);
    EXPECT_EQ(decode(pieces[0]), with_lf_line_ends(c.string));
  }
}

TEST(OlmValues, DecodingOfOtherWritersEscapes) {
  // These forms may stand in a file although the encoder above writes other ones. Plain white
  // space at the ends goes first, then one quote from either end: ""x" gives "x. Escaped white
  // space is kept, and a line end is dropped with or without a backslash before it.
  struct DecodeCase {
    const char* name;
    std::string stored;
    std::string string;
  } cases[] = {
      {"escaped blank", "a\\sb", "a b"},
      {"escaped TAB FF VT", "\\t\\f\\v", "\t\f\v"},
      {"escaped LF and CR", "a\\nb\\rc", "a\nb\rc"},
      {"platform line end", "a\\lb", "a\nb"},
      {"continuation LF", "abc\\\ndef", "abcdef"},
      {"continuation CR LF", "abc\\\r\ndef", "abcdef"},
      {"continuation CR", "abc\\\rdef", "abcdef"},
      {"physical line ends ignored", "ab\r\ncd\ne", "abcde"},
      {"other character after backslash", "\\x\\\"", "x"},
      {"backslash at the end", "abc\\", "abc"},
      {"terminator and braces", "\\:\\(\\)", ";{}"},
      {"trailing white removed", "abc \t ", "abc"},
      {"escaped trailing white kept", "abc\\s", "abc "},
      {"escaped white then plain white", "abc\\s  ", "abc "},
      {"leading white and quote", "  \"  x  \"", "  x  "},
      {"only the first quote dropped", "\"\"x\"", "\"x"},
      {"quotes alone", "\"\"", ""},
      {"single quote", "\"", ""},
      {"empty", "", ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.stored), c.string);
  }
}

TEST(OlmValues, RandomStringsComeBackThroughTheKeyList) {
  std::mt19937 rng(OLMTEST_SEED);
  std::uniform_int_distribution<uint32_t> width(0, 60);
  Symbol_List list;
  for (int round = 0; round < 400; ++round) {
    // Each tenth round allows up to 2500 characters, enough to need continuation keys. The list is
    // shared by the rounds, so a short value often follows a long one, and pieces left from the
    // long one would show up in the string read back.
    std::string s = random_value(rng, round % 10 == 0 ? 2500 : 60);
    // Width 0 means no line breaks; the other rounds include widths too small to be useful.
    uint32_t w = round % 3 == 0 ? 0 : width(rng);
    olm_set_max_line_width(w);
    SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(w));
    Symbol_Element* stored = olm_put_string(list, "Key", s.c_str());
    ASSERT_NE(stored, nullptr);
    // The key is looked up in another case than it was stored in.
    Symbol_Element* found = olm_get_string(list, "key");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->String, with_lf_line_ends(s));
  }
  // Fixed strings with white space or quotes at either end.
  for (const char* s : {"", " ", "  a  ", "\"", "\"\"", "\" a \"", "\ta\t", "a\r\n", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    // These strings are stored without line breaks: the last round, 399, is divisible by 3 and so
    // set the width to 0.
    olm_put_string(list, "Key", s);
    EXPECT_EQ(olm_get_string(list, "Key")->String, with_lf_line_ends(s));
  }
}

TEST(OlmValues, LongStringsUseContinuationKeys) {
  Symbol_List list;
  std::string s;
  for (int i = 0; s.size() < 3000; ++i) s += "word" + std::to_string(i) + " ";
  s.resize(3000);
  olm_put_string(list, "Title", s.c_str());
  // A piece holds 1021 characters of this text: 1021 + 1021 + 958 = 3000.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Key, "Title");
  EXPECT_EQ(list[1].Key, "Title~1");
  EXPECT_EQ(list[2].Key, "Title~2");
  // The two extra characters are the quotes around a piece that starts or ends with a blank. They
  // do not count towards the piece length.
  for (const Symbol_Element& e : list) EXPECT_LE(e.Value.size(), OLM_MAX_PIECE_LEN + 2);
  EXPECT_EQ(olm_get_string(list, "TITLE")->String, s);

  // A key before and after the run does not disturb it.
  olm_put_string(list, "Tit", "x");
  olm_put_string(list, "Titles", "y");
  EXPECT_EQ(olm_get_string(list, "Title")->String, s);

  // Storing a shorter string must also remove the continuation keys of the longer one, or the next
  // read would append their text.
  olm_put_string(list, "Title", "ten chars!");
  EXPECT_EQ(olm_search_symbol(list, "Title~1"), nullptr);
  EXPECT_EQ(olm_search_symbol(list, "Title~2"), nullptr);
  EXPECT_EQ(olm_get_string(list, "Title")->String, "ten chars!");
  // What remains is "Title", "Tit" and "Titles".
  EXPECT_EQ(list.size(), 3u);

  // A gap ends the string; a key with "~" takes only one piece.
  olm_put_string(list, "Title", s.c_str());
  // "Title~2" is still in the list, but reading stops at the first missing number, so the first
  // 1021 characters come back.
  olm_remove_symbol(list, "Title~1");
  EXPECT_EQ(olm_get_string(list, "Title")->String, s.substr(0, 1021));
  Symbol_List tilde;
  // A key that already contains "~" gets no continuation keys, and the string is cut to its first
  // piece.
  olm_put_string(tilde, "a~b", s.c_str());
  ASSERT_EQ(tilde.size(), 1u);
  EXPECT_EQ(olm_get_string(tilde, "a~b")->String, s.substr(0, 1021));
}

TEST(OlmValues, PieceBudgetCountsLineEndsAndKeepsEscapePairs) {
  // Each string starts with a run of plain letters that leaves a known number of places out of
  // 1021. Comparing the end of the first piece and all of the second shows exactly where the cut
  // fell.
  struct PieceCase {
    const char* name;
    std::string string;
    std::string first_tail;  // end of the first piece
    std::string second;      // second piece
  } cases[] = {
      // 1017 + 4 = 1021: the line end fills the piece.
      {"line end with 4 left", std::string(1017, 'a') + "\nb", "a\\l", "b"},
      // 3 left: the line end counts 2, one character more fits.
      {"line end with 3 left", std::string(1018, 'a') + "\nbc", "a\\lb", "c"},
      // 1 left: an escape pair does not fit and moves on whole.
      {"escape pair not cut", std::string(1020, 'a') + "{", "aa", "\\("},
      // A line end with 1 left moves on as well.
      {"line end not cut", std::string(1020, 'a') + "\r\n", "aa", "\\l"},
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    olm_encode_pieces(c.string.data(), c.string.size(), pieces);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_LE(pieces[0].size(), OLM_MAX_PIECE_LEN);
    EXPECT_EQ(pieces[0].substr(pieces[0].size() - c.first_tail.size()), c.first_tail);
    EXPECT_EQ(pieces[1], c.second);
  }
}

TEST(OlmValues, ContinuationKeysStayWithinTheKeyLength) {
  Symbol_List list;
  // 63 characters are a valid key, but "~1" would bring it to 65, over the limit of 64.
  std::string key(63, 'K');
  std::string s(2500, 'v');
  olm_put_string(list, key.c_str(), s.c_str());
  // "K...K~1" would need 65 characters: the string is cut after one piece.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(olm_get_string(list, key.c_str())->String, s.substr(0, 1021));
  Symbol_List shorter;
  // With 62 characters, "~1" and "~2" make exactly 64, so the whole string fits: 1021 + 1021 + 458
  // = 2500.
  std::string key62(62, 'K');
  olm_put_string(shorter, key62.c_str(), s.c_str());
  EXPECT_EQ(shorter.size(), 3u);
  EXPECT_EQ(olm_get_string(shorter, key62.c_str())->String, s);
}

TEST(OlmValues, LineWidthBreaksAtBlanks) {
  const std::string s =
      "Scattering data of a flat detector are projected onto the Ewald sphere with rotations "
      "and a tilt OK.";
  ASSERT_EQ(s.size(), 100u);
  // "Title = " takes 8 of the 40 places on the first line, so 32 are left, including the
  // backslash. The text up to "flat " with its backslash takes 27, and "detector" would not fit as
  // well. The break comes after the blank, which the backslash then keeps from being stripped as
  // trailing white space.
  std::string stored = olm_break_value(s, 5, 40);  // key "Title"
  EXPECT_EQ(stored,
            "Scattering data of a flat \\\r\n"
            "detector are projected onto the Ewald \\\r\n"
            "sphere with rotations and a tilt OK.");
  EXPECT_EQ(decode(stored), s);

  // Every physical line of "Title = <stored>" holds at most 40 characters.
  std::string text = "Title = " + stored;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    // For the last line end is npos, which as a length takes the rest of the text.
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_LE(line.size(), 40u) << line;
    if (end == std::string::npos) break;
    // Each line but the last must end in the continuation mark; the step of 2 below skips CR LF.
    EXPECT_EQ(line.back(), '\\');
    start = end + 2;
  }
  // Breaking again drops the old breaks first.
  EXPECT_EQ(olm_break_value(stored, 5, 0), s);
  // Breaking at the same width again must change nothing, so rewriting a value does not alter its
  // text.
  EXPECT_EQ(olm_break_value(stored, 5, 40), stored);
}

TEST(OlmValues, LineWidthEdgeCases) {
  // The first line has width - keylen - 3 places, the 3 being " = ": key length 3 and width 6 give
  // 0, and one character or escape pair is written all the same. Later lines have the full width.
  // The backslash takes one place, so width 6 gives lines of five characters, while the last line
  // needs none and may fill the width.
  struct WidthCase {
    const char* name;
    std::string piece;
    size_t keylen;
    uint32_t width;
    std::string stored;
  } cases[] = {
      {"no width", "abcdefgh", 3, 0, "abcdefgh"},
      {"first line count 0 holds one", "abcdefgh", 3, 6, "a\\\r\nbcdef\\\r\ngh"},
      {"first line count 1 holds one", "abcdefgh", 3, 7, "a\\\r\nbcdefgh"},
      {"negative first line count: not limited", "abcdefghijklmnop", 3, 5, "abcdefghijklmnop"},
      {"no blank: last character that fits", "abcdefghij", 0, 6, "ab\\\r\ncdefg\\\r\nhij"},
      {"last character joins the line", "abcde", 0, 8, "abcde"},
      {"one more character breaks", "abcdef", 0, 8, "abcd\\\r\nef"},
      {"escape pair not split", "ab\\(cd", 0, 7, "ab\\\r\n\\(cd"},
      {"escape pair on a one-character line", "\\(\\)xy", 3, 6, "\\(\\\r\n\\)xy"},
      {"width 3: lines of two", "abcdef", 0, 3, "a\\\r\nbc\\\r\ndef"},
      {"width below 3 never breaks", "abcdef", 0, 2, "abcdef"},
      {"break after the last blank", "ab cd ef gh", 0, 7, "ab \\\r\ncd ef \\\r\ngh"},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored = olm_break_value(c.piece, c.keylen, c.width);
    EXPECT_EQ(stored, c.stored);
    // Wherever the breaks fall, the decoded value must be the same as without them.
    EXPECT_EQ(decode(stored), decode(c.piece));
  }
}

TEST(OlmValues, TinyWidthsKeepValuesReadable) {
  // A broken form longer than a reader keeps stays on one line.
  std::string piece(1021, 'x');
  // With two characters and three for the break on a line, 1021 characters would grow to about
  // 2550.
  EXPECT_EQ(olm_break_value(piece, 0, 3), piece);
  // At width 8 a line carries seven characters, so the breaks add much less, to about 1460 in
  // total.
  EXPECT_LE(olm_break_value(piece, 3, 8).size(), OlmMaxValLen);
}

TEST(OlmValues, KeyListReplacesSearchesAndWarns) {
  Symbol_List list;
  olm_insert_symbol(list, "Dim_1", "100");
  // Keys that differ in case are the same key. The new value replaces the old one, while the first
  // spelling and the place in the list stay.
  olm_insert_symbol(list, "DIM_1", "200");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Key, "Dim_1");
  EXPECT_EQ(list[0].Value, "200");
  // Blanks inside a key are ignored as well as case.
  EXPECT_NE(olm_search_symbol(list, "dim _1"), nullptr);
  EXPECT_EQ(olm_search_symbol(list, "Dim_2"), nullptr);

  // 64 + 5 = 69 characters. The key is stored cut to 64, while the warning shows it in full.
  std::string long_key = std::string(64, 'k') + "extra";
  testing::internal::CaptureStderr();
  olm_insert_symbol(list, long_key.c_str(), "v");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING: The length 69 of " + long_key + "... exceeds 64\n");
  EXPECT_EQ(list.back().Key, std::string(64, 'k'));

  testing::internal::CaptureStderr();
  // The search cuts its key in the same way, so the long form still finds the stored one.
  EXPECT_NE(olm_search_symbol(list, long_key.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING (search_symbol): The length 69 of " + long_key + "... exceeds 64\n");

  testing::internal::CaptureStderr();
  EXPECT_TRUE(olm_remove_symbol(list, long_key.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING: The length 69 of " + long_key + "... exceeds 64\n");
  EXPECT_FALSE(olm_remove_symbol(list, "Dim_9"));

  // 2200 = 1021 + 1021 + 158 characters make three keys, which with "Dim_1" gives four.
  olm_put_string(list, "History-1", std::string(2200, 'h').c_str());
  EXPECT_EQ(list.size(), 4u);
  // olm_delete_string takes the continuation keys away too, whereas olm_remove_symbol removes a
  // single entry. The second call finds nothing and returns false.
  EXPECT_TRUE(olm_delete_string(list, "history-1"));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(olm_delete_string(list, "history-1"));
}

}  // namespace
