/*
 * Checks the reader and the writer of the text header sections against each other and against
 * layouts built by hand. Tests of the writer fill a Symbol_List, let olm_header_section turn it
 * into text and compare the bytes, the error value and what it stored back in the list. Tests of
 * the reader pass literal or mutated text through olm_read_header_text and look at the keys,
 * positions, return offset and messages on stderr. The round-trip tests do both, so that a list
 * written and read again has to yield the same entries. The helpers at the top keep the expected
 * layout independent of the writer under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Both random tests start their own generator from this value, so a failing round fails again on
// the next run with the same standard library.
constexpr uint32_t OLMTEST_SEED = 977;

// Padding of P bytes as the format lays it out: CR LF after every 78 blanks
// as long as the CR LF starts before P - 2, blanks up to P after that.
std::string hand_padding(size_t p) {
  // Each full line takes 80 bytes. For p = 80 the count is 79 / 80 = 0 and the result is 80
  // blanks; for p = 81 it is 1, giving 78 blanks, CR LF and one blank. Zero is handled apart
  // because p - 1 would wrap around in size_t.
  std::string pad;
  size_t lines = p == 0 ? 0 : (p - 1) / 80;
  for (size_t i = 0; i < lines; ++i) pad += std::string(78, ' ') + "\r\n";
  pad += std::string(p - pad.size(), ' ');
  return pad;
}

// Entries go in exactly the reverse of the order in SAMPLE_LINES_WITHOUT_SIZE, so the byte
// comparison also fixes the order in which the writer puts them out. The header size is only a
// placeholder text that the writer has to replace.
Symbol_List sample_data_header() {
  Symbol_List list;
  olm_insert_symbol(list, "Size", "4194304");
  olm_insert_symbol(list, "Image", "1");
  olm_insert_symbol(list, "HeaderID", "EH:000001:000000:000000");
  olm_put_string(list, "Title", "a b");
  olm_insert_symbol(list, "Dim_2", "1024");
  olm_insert_symbol(list, "Dim_1", "1024");
  olm_insert_symbol(list, "DataType", "FloatValue");
  olm_insert_symbol(list, "OLM_HeaderSize", "Undetermined");
  olm_insert_symbol(list, "OLM_BinarySize", "4194304");
  olm_insert_symbol(list, "OLM_DataBlockID", "1.Image.Psd");
  return list;
}

// The null entry marks where the header size line belongs; sample_lines fills it in, since its
// value differs between the tests. A change to sample_data_header needs the same change here, in
// reverse order.
const char* const SAMPLE_LINES_WITHOUT_SIZE[] = {"OLM_DataBlockID = 1.Image.Psd ;\r\n",
                                                 "OLM_BinarySize = 4194304 ;\r\n",
                                                 nullptr,  // OLM_HeaderSize
                                                 "DataType = FloatValue ;\r\n",
                                                 "Dim_1 = 1024 ;\r\n",
                                                 "Dim_2 = 1024 ;\r\n",
                                                 "Title = a b ;\r\n",
                                                 "HeaderID = EH:000001:000000:000000 ;\r\n",
                                                 "Image = 1 ;\r\n",
                                                 "Size = 4194304 ;\r\n"};

// The length of header_size counts towards the padding: the lines take 226 bytes with "512" and
// 227 with "8192".
std::string sample_lines(const std::string& header_size) {
  std::string lines;
  for (const char* line : SAMPLE_LINES_WITHOUT_SIZE) {
    lines += line ? line : "OLM_HeaderSize = " + header_size + " ;\r\n";
  }
  return lines;
}

// The default arguments read all keys of a section that starts at file position 0. The text passes
// with its explicit size, so the reader gets no hint from a terminating zero.
size_t read_text(const std::string& text, Symbol_List& list, int* perrval, bool* pended = nullptr,
                 int mode = OLM_READ_ALL_KEYS, int64_t base = 0) {
  return olm_read_header_text(text.data(), text.size(), base, mode, list, pended, perrval);
}

// Goes through olm_get_string, so it yields the decoded string and not the raw Value. The
// "<missing>" text keeps an absent key apart from one with an empty value.
std::string value_of(Symbol_List& list, const char* key) {
  Symbol_Element* e = olm_get_string(list, key);
  return e ? e->String : "<missing>";
}

TEST(OlmHeaderText, WrittenSectionMatchesTheLayoutByteForByte) {
  Symbol_List list = sample_data_header();
  std::string out;
  // A start value that none of the calls is expected to return shows that the error value was
  // really set.
  int errval = -99;
  olm_header_section(list, false, 512, BLOCK_BOUNDARY, 0, 0, out, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  std::string lines = sample_lines("512");
  // The frame takes 7 bytes, 3 for the opening brace with CR LF and 4 for CR LF, closing brace and
  // LF. With 226 bytes of lines this leaves 512 - 7 - 226 = 279 bytes, which are three full
  // padding lines and 39 blanks.
  size_t pad = 512 - 3 - lines.size() - 4;
  ASSERT_GT(pad, 160u);  // at least two padding lines
  std::string expected = "{\r\n" + lines + hand_padding(pad) + "\r\n}\n";
  ASSERT_EQ(expected.size(), 512u);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.substr(out.size() - 4), "\x0d\x0a\x7d\x0a");

  // With the default minimum the section is 8192 bytes and says so.
  list = sample_data_header();
  // The list had to be built anew because the previous call replaced the placeholder of
  // OLM_HeaderSize in it. The output string is reused, which also shows that the writer replaces
  // its content instead of appending.
  olm_header_section(list, false, OLM_MINIMUM_HEADER_SIZE, BLOCK_BOUNDARY, 0, 0, out, &errval);
  lines = sample_lines("8192");
  expected = "{\r\n" + lines + hand_padding(8192 - 7 - lines.size()) + "\r\n}\n";
  EXPECT_EQ(out, expected);
}

TEST(OlmHeaderText, PaddingOfEveryLength) {
  // Boundary 1 and no minimum: the padding is exactly what the header size key
  // leaves over ("Undetermined" has 12 characters); longer keys make it grow.
  for (size_t extra = 0; extra < 200; ++extra) {
    SCOPED_TRACE(extra);
    Symbol_List list;
    olm_insert_symbol(list, "Key", std::string(extra, 'v').c_str());
    std::string out;
    olm_header_section(list, false, 0, 1, 0, 0, out, nullptr);
    // The list holds no OLM_HeaderSize entry, and the expected text has no such line either: the
    // writer does not add one by itself. With boundary 1 nothing is left to pad.
    EXPECT_EQ(out, "{\r\nKey = " + std::string(extra, 'v') + " ;\r\n\r\n}\n");
    // Lines and frame take 17 + extra bytes, so 200 steps pass through every remainder of these
    // boundaries. Boundary 80 leaves at most 79 bytes of padding, 83 at most 82. Together they
    // cover both sides of the step from 80 bytes, which is blanks only, to 81, the first length
    // with a CR LF.
    for (size_t boundary : {size_t{80}, size_t{81}, size_t{82}, size_t{83}}) {
      olm_header_section(list, false, 0, boundary, 0, 0, out, nullptr);
      std::string lines = "Key = " + std::string(extra, 'v') + " ;\r\n";
      size_t textlen = olm_round_up(lines.size() + 7, boundary);
      EXPECT_EQ(out, "{\r\n" + lines + hand_padding(textlen - lines.size() - 7) + "\r\n}\n");
    }
  }
}

TEST(OlmHeaderText, HeaderSizeGrowsInWholeBlocksAndFixedPlacesKeepTheirLength) {
  Symbol_List list = sample_data_header();
  // The comment line alone takes 714 bytes, so the 512 byte minimum no longer holds the text and
  // the section has to grow to the next multiple of the boundary.
  olm_insert_symbol(list, "Comment", std::string(700, 'c').c_str());
  std::string out;
  int errval = -99;
  // The last number before the output string is the file position of the section. It is added to
  // the recorded key and value positions but does not appear in the text.
  olm_header_section(list, false, 512, BLOCK_BOUNDARY, 0, 4096, out, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(out.size(), 1024u);
  // The final size is stored in the caller's list as well as in the text, so the list describes
  // the section as written.
  EXPECT_EQ(olm_search_symbol(list, "OLM_HeaderSize")->Value, "1024");
  // Positions are file positions of the keys and values.
  Symbol_Element* title = olm_search_symbol(list, "Title");
  EXPECT_EQ(out.compare(static_cast<size_t>(title->KeyPos - 4096), 5, "Title"), 0);
  EXPECT_EQ(out.compare(static_cast<size_t>(title->ValPos - 4096), 3, "a b"), 0);

  // A block with a fixed place: a shorter header is padded to the old length.
  list = sample_data_header();
  // Here 2048 is the length the section must have exactly, unlike the minimum of 512, which would
  // let it stay shorter.
  olm_header_section(list, false, 512, BLOCK_BOUNDARY, 2048, 0, out, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(out.size(), 2048u);
  EXPECT_EQ(olm_search_symbol(list, "OLM_HeaderSize")->Value, "2048");
  // A longer one is refused and nothing is produced.
  olm_insert_symbol(list, "Comment", std::string(3000, 'c').c_str());
  // The output string still held the 2048 bytes of the call before, so finding it empty proves
  // that a refused write clears it.
  olm_header_section(list, false, 512, BLOCK_BOUNDARY, 2048, 0, out, &errval);
  EXPECT_EQ(errval, WriteDataError);
  EXPECT_TRUE(out.empty());
}

TEST(OlmHeaderText, ReaderAcceptsTheVariantsOfOtherWriters) {
  // Each line is a case of its own: a comment, a key with blank and TAB, words without a
  // separator, a value over two lines, a "#" inside a value, a "#" after a blank, an empty value
  // and a repeated key.
  const std::string body =
      "# comment = x ;\r\n"
      "Title = first ;; ;\n"
      "Dim _1\t = 5 ;\n"
      "stray words\n"
      "Multi = line one\r\n  line two ;\r\n"
      "Hash = a # b ;\r\n"
      "A = 1 ; # B = 2 ;\r\n"
      "Empty = ;\r\n"
      "Spaces =   v   ;\r\n"
      "#x = y ;\n"
      "Title =\r\n second ;\r\n";
  // One way of framing the same body: what stands up to the opening brace line and how the end
  // marker is written. The entries read must not depend on it.
  struct VariantCase {
    const char* name;
    std::string before;
    std::string end;
  } cases[] = {
      {"plain start, end LF", "{\r\n", "}\n"},    {"CR LF start, end CR LF", "\r\n{\r\n", "}\r\n"},
      {"LF start, LF line ends", "\n{\n", "}\n"}, {"CR start", "\r{\r\n", "}\r\n"},
      {"end marker after a TAB", "{\n", "\t}\n"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.before + body + c.end;
    Symbol_List list;
    int errval = -99;
    bool ended = false;
    // The bytes after the end marker stand for the binary data that follows a header. The returned
    // offset has to point right at them.
    size_t end = read_text(text + "BINARY", list, &errval, &ended);
    EXPECT_EQ(errval, RoutineSucceeded);
    EXPECT_TRUE(ended);
    EXPECT_EQ(end, text.size());
    EXPECT_EQ(value_of(list, "Title"), "second");  // the later entry wins
    EXPECT_EQ(value_of(list, "Dim_1"), "5");
    // The lookup by "Dim_1" finds a key stored as "Dim _1 ", so the search ignores blanks while
    // the list keeps the key as it was read.
    EXPECT_EQ(olm_search_symbol(list, "Dim_1")->Key, "Dim _1 ");  // TAB kept as blank
    // The line end inside the value vanishes, but the two blanks that begin the second line stay.
    EXPECT_EQ(value_of(list, "Multi"), "line one  line two");
    EXPECT_EQ(value_of(list, "Hash"), "a # b");
    EXPECT_EQ(value_of(list, "# B"), "2");
    EXPECT_EQ(value_of(list, "Empty"), "");
    // Leading blanks are dropped and the one before the terminator counts as part of it, so two of
    // the three trailing blanks remain in the raw value. They go only when the string is decoded.
    EXPECT_EQ(olm_search_symbol(list, "Spaces")->Value, "v  ");
    EXPECT_EQ(value_of(list, "Spaces"), "v");
    EXPECT_EQ(olm_search_symbol(list, "comment"), nullptr);
    EXPECT_EQ(olm_search_symbol(list, "#x"), nullptr);
    EXPECT_EQ(olm_search_symbol(list, "stray words"), nullptr);
    // Title counts once although it occurs twice, and "# B" counts as a key because its "#"
    // follows a blank and not a line end.
    EXPECT_EQ(list.size(), 8u);
  }
}

TEST(OlmHeaderText, CommentEndedByALoneCrKeepsTheNextLine) {
  Symbol_List list;
  int errval = -99;
  // If the reader took only LF as the end of a comment, the first comment would swallow the line
  // with Key. The second comment ends with CR LF, which must count as one line end.
  read_text("{\n# comment\rKey = v ;\n# more\r\nNext = w ;\n}\n", list, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(value_of(list, "Key"), "v");
  EXPECT_EQ(value_of(list, "Next"), "w");
  EXPECT_EQ(list.size(), 2u);
}

TEST(OlmHeaderText, KeyBeginningWithTheCommentCharacterIsWrittenSoThatItReadsBack) {
  // Only a "#" right after a line end opens a comment; after a blank it begins a key.
  Symbol_List list;
  int errval = -99;
  read_text("{\r\n #Hash = 1 ;\r\nNext = 2 ;\r\n}\n", list, &errval);
  ASSERT_EQ(errval, RoutineSucceeded);
  ASSERT_EQ(list.size(), 2u);
  std::string out;
  olm_header_section(list, false, 0, BLOCK_BOUNDARY, 0, 0, out, &errval);
  ASSERT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(out.size(), BLOCK_BOUNDARY);
  // The writer has to put the blank in front again; without it the line would read back as a
  // comment and the key would be lost.
  EXPECT_NE(out.find("\r\n #Hash = 1 ;\r\n"), std::string::npos);
  Symbol_List back;
  read_text(out, back, &errval);
  ASSERT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(value_of(back, "#Hash"), "1");
  EXPECT_EQ(value_of(back, "Next"), "2");
  // Writing updated the position in the first list. Both sides agree only if the writer counts the
  // extra blank, so that the position points at the "#" itself.
  EXPECT_EQ(olm_search_symbol(back, "#Hash")->KeyPos, olm_search_symbol(list, "#Hash")->KeyPos);
}

TEST(OlmHeaderText, ReaderRecordsPositionsAndLimitsLengths) {
  // One key above the limit of 64 and one exactly at it: the captured output must hold a single
  // warning, for the longer one. The overlong value is cut without any message.
  const std::string key70(70, 'k');
  const std::string key64(64, 'q');
  const std::string long_value(3000, 'v');
  std::string text = "{\r\nAbc = xyz ;\r\n" + key70 + " = 1 ;\r\n" + key64 +
                     " = 2 ;\r\nLong = " + long_value + " ;\r\n}\r\n";
  Symbol_List list;
  int errval = -99;
  testing::internal::CaptureStderr();
  read_text(text, list, &errval, nullptr, OLM_READ_ALL_KEYS, 512);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING: The length 70 of " + std::string(64, 'k') + "... exceeds 64\n");
  EXPECT_EQ(errval, RoutineSucceeded);
  Symbol_Element* abc = olm_search_symbol(list, "Abc");
  // The key starts after the brace and CR LF, at offset 3, and the value 6 bytes later, at offset
  // 9. Both are shifted by the base of 512 passed to the reader.
  EXPECT_EQ(abc->KeyPos, 512 + 3);
  EXPECT_EQ(abc->KeyLen, 3u);
  EXPECT_EQ(abc->ValPos, 512 + 9);
  EXPECT_EQ(abc->ValLen, 3u);
  Symbol_Element* cut = olm_search_symbol(list, std::string(64, 'k').c_str());
  ASSERT_NE(cut, nullptr);
  // The stored key is cut to 64 characters, yet KeyLen keeps the 70 found in the text, so position
  // and length still describe the file. ValLen does the same for the value below.
  EXPECT_EQ(cut->KeyLen, 70u);
  EXPECT_NE(olm_search_symbol(list, key64.c_str()), nullptr);
  Symbol_Element* value = olm_search_symbol(list, "Long");
  EXPECT_EQ(value->Value, std::string(OlmMaxValLen, 'v'));
  EXPECT_EQ(value->ValLen, 3000u);
}

TEST(OlmHeaderText, SyntaxErrorsPrintTheirTexts) {
  // An input the reader must reject, with the error value and the exact text expected on stderr.
  // Truncated data and a wrong start are reported by the error value alone, so their message is
  // empty.
  struct ErrorCase {
    const char* name;
    std::string text;
    int errval;
    std::string message;
  } cases[] = {
      {"key ended by the end marker", "{\r\nkey }\r\n", ReadDataError,
       "\nERROR: position 1008, '}' read, separator '=' not found\n"},
      {"key at the end of the data", "{\r\nkey", ReadDataError,
       "\nERROR: position 1006, 'y' read, separator '=' not found\n"},
      {"value without terminator", "{\r\nkey = value", ReadDataError,
       "\nERROR: position 1014,'e' read, terminator ';' not found\n"},
      {"end marker without line end", "{\r\nk = v ;\r\n}x", ReadDataError,
       "\nERROR: position 1014, end marker \xC2\xB4}\xC2\xB4 not followed by eol\n"},
      {"end marker at the end of the data", "{\r\n}", ReadDataError,
       "\nERROR: position 1004, end marker \xC2\xB4}\xC2\xB4 not followed by eol\n"},
      {"end marker with CR only", "{\r\n}\rx", ReadDataError,
       "\nERROR: position 1006, end marker \xC2\xB4}\xC2\xB4 not followed by eol\n"},
      {"no end marker", "{\r\nk = v ;\r\n", EndOfFileDetected, ""},
      {"comment up to the end", "{\n# comment", EndOfFileDetected, ""},
      {"no header start", "x{\r\n}\n", NotQERNDataFile, ""},
      {"two CR before the start", "\r\r{\r\n}\n", NotQERNDataFile, ""},
      {"LF before CR", "\n\r{\r\n}\n", NotQERNDataFile, ""},
      {"empty", "", NotQERNDataFile, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Symbol_List list;
    int errval = -99;
    // Starts as true so that the check below proves the reader resets it on failure.
    bool ended = true;
    testing::internal::CaptureStderr();
    // With base 1000 the printed positions are 1000 plus the number of bytes consumed, the
    // reported character included. In "key }" the brace has offset 7 and the message says 1008.
    size_t end = read_text(c.text, list, &errval, &ended, OLM_READ_ALL_KEYS, 1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(errval, c.errval);
    EXPECT_EQ(end, 0u);
    EXPECT_FALSE(ended);
  }
}

TEST(OlmHeaderText, FormatKeyModeStopsAtTheFirstOtherKey) {
  const std::string text =
      "{\r\nOLM_DataBlockID = 1.Image.Psd ;\r\nolm_binarysize = 10 ;\r\nTitle = x ;\r\n"
      "OLM_Later = 1 ;\r\n}\n";
  Symbol_List list;
  int errval = -99;
  bool ended = true;
  // Stopping early is no error: the reader returns success with the end flag false and the offset
  // where the first foreign key begins. The lower case spelling still counts as a format key,
  // while OLM_Later is not reached.
  size_t stop = read_text(text, list, &errval, &ended, OLM_READ_FORMAT_KEYS);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_FALSE(ended);
  EXPECT_EQ(stop, text.find("Title"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(value_of(list, "OLM_BinarySize"), "10");

  const std::string only = "{\r\nOLM_DataBlockID = 2.Image.Psd ;\r\n}\r\n";
  list.clear();
  // When only format keys are present the end marker is reached, so the flag turns true and the
  // offset covers the whole text.
  EXPECT_EQ(read_text(only, list, &errval, &ended, OLM_READ_FORMAT_KEYS), only.size());
  EXPECT_TRUE(ended);
}

TEST(OlmHeaderText, RandomStringsComeBackThroughHeaderText) {
  std::mt19937 rng(OLMTEST_SEED);
  // Besides plain letters these are the characters with a meaning in the header syntax, plus the
  // backslash and quote, so escaping and line splitting meet them in many combinations.
  static const char* const units[] = {"a",  "B",  " ",  "\t", "{",    "}", ";",
                                      "\\", "\"", "\r", "\n", "\r\n", "=", "#"};
  std::uniform_int_distribution<size_t> unit(0, sizeof(units) / sizeof(units[0]) - 1);
  std::uniform_int_distribution<size_t> length(0, 80);
  std::uniform_int_distribution<uint32_t> width(0, 50);
  for (int round = 0; round < 100; ++round) {
    // Even rounds use width 0, odd rounds a random one up to 50. The width is no argument of the
    // writer, so it has to be set before the strings are stored and written.
    olm_set_max_line_width(round % 2 ? width(rng) : 0);
    Symbol_List list;
    std::vector<std::string> strings;
    for (int k = 0; k < 6; ++k) {
      std::string s;
      // The last string is much longer than the others, at least 2500 bytes, to exercise long
      // values next to short ones.
      size_t n = k == 5 ? 2500 : length(rng);
      while (s.size() < n) s += units[unit(rng)];
      strings.push_back(s);
      olm_put_string(list, ("Key" + std::to_string(k)).c_str(), s.c_str());
    }
    std::string out;
    olm_header_section(list, false, 512, BLOCK_BOUNDARY, 0, 0, out, nullptr);
    Symbol_List back;
    int errval = -99;
    ASSERT_EQ(read_text(out, back, &errval), out.size());
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + " key " + std::to_string(k));
      // Line ends come back as a single LF whatever they were before. A CR directly before LF is
      // skipped and any other CR becomes LF, so "a\r\nb\rc" is expected as "a\nb\nc".
      std::string expected;
      for (size_t i = 0; i < strings[k].size(); ++i) {
        char c = strings[k][i];
        if (c == '\r' && i + 1 < strings[k].size() && strings[k][i + 1] == '\n') continue;
        expected.push_back(c == '\r' ? '\n' : c);
      }
      std::string key = "Key" + std::to_string(k);
      EXPECT_EQ(value_of(back, key.c_str()), expected);
    }
    // Every value and key sits where the writer recorded it.
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(back[i].Key, list[i].Key);
      EXPECT_EQ(back[i].Value, list[i].Value);
      EXPECT_EQ(back[i].KeyPos, list[i].KeyPos);
      EXPECT_EQ(back[i].ValPos, list[i].ValPos);
    }
  }
}

// Mutations of a written header section: the reader must end on every one of
// them without reading outside its input (exactly-sized heap copies).
TEST(OlmHeaderText, MutatedSectionsNeverCrashOrOverread) {
  std::mt19937 rng(OLMTEST_SEED);
  Symbol_List list = sample_data_header();
  olm_put_string(list, "History-1", "tarvex -i1 in.edf out.edf {a;b} \"q\"");
  std::string base;
  // No minimum and a small boundary keep the padding short, so that mutations mostly hit keys,
  // values and separators instead of blanks.
  olm_header_section(list, false, 0, 64, 0, 0, base, nullptr);
  const std::string specials = "{};=#~\\\"\r\n\t ";
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> special(0, specials.size() - 1);
  int ended = 0;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 10000; ++round) {
    std::string text = base;
    int mutations = 1 + round % 4;
    // A cut at offset 0 empties the text; going on would make the upper bound text.size() - 1 wrap
    // around.
    for (int m = 0; m < mutations && !text.empty(); ++m) {
      std::uniform_int_distribution<size_t> where(0, text.size() - 1);
      size_t at = where(rng);
      switch (kind(rng)) {
        case 0:  // flipped byte
          text[at] = static_cast<char>(byte(rng));
          break;
        case 1:  // special character
          text[at] = specials[special(rng)];
          break;
        case 2:  // cut end
          text.resize(at);
          break;
        case 3:  // doubled braces
          text.insert(at, round % 2 ? "{{" : "}}");
          break;
        case 4:  // missing separator or terminator
          if (size_t p = text.find(round % 2 ? '=' : ';', at); p != std::string::npos) {
            text.erase(p, 1);
          }
          break;
        case 5:  // huge key
          text.insert(at, std::string(300, 'K'));
          break;
        case 6:  // huge value
          text.insert(at, "Huge = " + std::string(5000, 'V'));
          break;
        default:  // removed line end
          if (size_t p = text.find('\n', at); p != std::string::npos) text.erase(p, 1);
          break;
      }
    }
    // A std::string keeps a zero behind its last character, which could hide a read one byte too
    // far. The copy has no such byte, so a memory checker can report it. For empty text one byte
    // is allocated, but the size passed on is still 0.
    auto copy = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
    std::memcpy(copy.get(), text.data(), text.size());
    Symbol_List keys;
    int errval = -99;
    bool done = false;
    // Every fifth round uses the format key mode, so its early stop meets damaged text too.
    size_t end = olm_read_header_text(copy.get(), text.size(), 0,
                                      round % 5 ? OLM_READ_ALL_KEYS : OLM_READ_FORMAT_KEYS, keys,
                                      &done, &errval);
    ASSERT_LE(end, text.size());
    // Only this direction can be asserted: in format key mode the reader may succeed without
    // having reached the end marker.
    if (done) {
      ++ended;
      ASSERT_EQ(errval, RoutineSucceeded);
    }
    for (const Symbol_Element& e : keys) {
      ASSERT_LE(e.Key.size(), OlmMaxKeyLen);
      ASSERT_LE(e.Value.size(), OlmMaxValLen);
    }
  }
  // Ends the capture started before the loop and drops the messages, whose texts are checked
  // elsewhere.
  testing::internal::GetCapturedStderr();
  // Guards against an empty test: if no mutated section were read to its end, the checks for
  // completed reads would never have run.
  EXPECT_GT(ended, 0);
}

}  // namespace
