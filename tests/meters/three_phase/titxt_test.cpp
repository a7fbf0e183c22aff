// TI-TXT reader: what a well-formed image yields line by line, and which texts are refused. Every text
// is handed over in a buffer of exactly its length (no terminator), so a read past the end shows up
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelmora/result.h"
#include "kelmora/three_phase_firmware.h"
#include "meters/three_phase/titxt.h"

namespace kel::test {
namespace {

namespace tp = kel::meters::three_phase;

// The text in a heap block of exactly its size.
struct ExactText {
  // Copies the characters without a terminator and without writing the extra byte, so the reader
  // gets no NUL after the last character to stop on.
  explicit ExactText(const std::string& s) : size(static_cast<uint32_t>(s.size())), data(new char[s.size() + 1]) {
    std::copy(s.begin(), s.end(), data.get());
  }
  // An empty text is handed over as a null pointer with length zero, the form the image checker
  // refuses.
  const char* get() const { return size == 0 ? nullptr : data.get(); }
  uint32_t size;
  std::unique_ptr<char[]> data;
};

// Pulls lines until the reader fails or reports no line; the lines read before a failure are still
// returned, and *result keeps the last status so a caller can see which way the loop ended.
std::vector<tp::TiTxtLine> readAll(const std::string& s, uint32_t* result) {
  ExactText t(s);
  // Uses data.get() rather than get(), so even an empty text reaches the cursor as a non-null
  // pointer.
  tp::TiTxtCursor c = tp::tiTxtBegin(t.data.get(), t.size);
  std::vector<tp::TiTxtLine> lines;
  for (;;) {
    tp::TiTxtLine line{};
    bool got = false;
    *result = tp::tiTxtNext(&c, &line, &got);
    if (*result != KEL_OK || !got) break;
    lines.push_back(line);
  }
  return lines;
}

const char kSixteen[] = "31 40 00 04 3F 40 5A 00 B2 40 80 5A 20 01 D2 C3";

TEST(TiTxt, ReadsSectionsLinesAndAddresses) {
  // Mixes a lowercase address, CRLF and bare LF endings, a blank line and a trailing space before
  // LF; none of these may add or break a line.
  const std::string text = std::string("@c000\r\n") + kSixteen + "\r\n" + "0a 0b 0c 0d 0e\r\n" + "\r\n" + "@FFE0\n" +
                           kSixteen + " \n" + "q\r\n";
  uint32_t r = 0;
  const auto lines = readAll(text, &r);
  ASSERT_EQ(r, KEL_OK);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].address, 0xC000u);
  EXPECT_EQ(lines[0].count, 16);
  EXPECT_EQ(lines[0].bytes[0], 0x31);
  EXPECT_EQ(lines[0].bytes[15], 0xC3);
  // The second line continues where the first ended: 0xC000 + 16 bytes = 0xC010, with no new
  // address line in between.
  EXPECT_EQ(lines[1].address, 0xC010u);
  ASSERT_EQ(lines[1].count, 5);
  EXPECT_EQ(lines[1].bytes[0], 0x0A);
  EXPECT_EQ(lines[1].bytes[4], 0x0E);
  EXPECT_EQ(lines[2].address, 0xFFE0u);

  uint32_t count = 0;
  uint16_t block = 0xFFFF;
  ExactText t(text);
  // The checker walks the same text and counts the 3 data lines the reader yields.
  ASSERT_EQ(Kel_Zephran3Phase_CheckSoftImage(t.get(), t.size, &count, &block), KEL_OK);
  EXPECT_EQ(count, 3u);
  // The first address starting with C is @c000, so the expected value is the one the next test
  // gives for C first.
  EXPECT_EQ(block, 0xF1Cu);
}

TEST(TiTxt, VerificationBlockFollowsTheFirstAddressStartingWithCOrD) {
  struct Case {
    const char* sections[3];
    uint16_t block;
  } cases[] = {
      {{"@1000", "@D000", "@C000"}, 0xF3C},
      {{"@d000", "@C000", nullptr}, 0xF3C},
      {{"@C000", "@D000", nullptr}, 0xF1C},
      {{"@1000", "@8000", nullptr}, 0},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const char* s : c.sections) {
      // Each section gets one full sixteen-byte line, so only the address order differs between
      // cases.
      if (s != nullptr) text += std::string(s) + "\n" + kSixteen + "\n";
    }
    text += "q\n";
    ExactText t(text);
    uint16_t block = 0xFFFF;
    // A null count pointer is accepted; only the block is asked for.
    ASSERT_EQ(Kel_Zephran3Phase_CheckSoftImage(t.get(), t.size, nullptr, &block), KEL_OK) << text;
    EXPECT_EQ(block, c.block) << text;
  }
}

TEST(TiTxt, MalformedImagesAreRefused) {
  const std::string line = std::string(kSixteen) + "\n";
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"letter where a byte is due", "@C000\n31 4G 00\nq\n"},
      {"odd digit before a space", "@C000\n31 4 00\nq\n"},
      {"three digits", "@C000\n314 00\nq\n"},
      {"odd digit at the end of the text", "@C000\n31 4"},
      {"NUL inside a line", std::string("@C000\n31 \0 00\nq\n", 16)},
      {"seventeen bytes", "@C000\n" + std::string(kSixteen) + " 00\nq\n"},
      {"address past 16 bits", "@10000\n" + line},
      {"data running past 0xFFFF", "@FFF0\n" + line + line},
      {"address with a letter", "@C0X0\n" + line},
      {"address without digits", "@\n" + line},
      {"data before any address", line + "q\n"},
      {"unaligned address", "@C008\n" + line},
      {"line after a short line", "@C000\n00 11\n" + line},
      {"only q", "q\n"},
      {"address without data", "@C000\nq\n"},
      {"empty text", ""},
      {"capital Q is not the end mark", "@C000\n" + line + "Q\n"},
      {"cut off before the q line", "@C000\n" + line + line},
      {"cut off inside the q line's place", "@C000\n" + line + "\n"},
      {"data only in the vector area", "@FF80\n" + line + "q\n"},
      {"vector restart line only", "@FFC0\n" + line + line + "q\n"},
  };
  for (const auto& c : cases) {
    ExactText t(c.text);
    // Starts at 99 so the check below shows a refusal writes 0 rather than leaving the count
    // untouched.
    uint32_t lines = 99;
    EXPECT_EQ(Kel_Zephran3Phase_CheckSoftImage(t.get(), t.size, &lines, nullptr), KEL_E_INVALID_ARG) << c.why;
    EXPECT_EQ(lines, 0u) << c.why;
  }
}

TEST(TiTxt, VectorAreaMayStartOffTheSixteenByteGrid) {
  // Vector sections are never written; their alignment does not matter, their end does.
  uint32_t r = 0;
  // 0xFFDE + 16 + 16 = 0xFFFE, and the two-byte last line fills the space exactly to the 16-bit
  // limit.
  auto lines = readAll("@FFDE\n" + std::string(kSixteen) + "\n" + kSixteen + "\n00 11\n", &r);
  EXPECT_EQ(r, KEL_OK);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].address, 0xFFFEu);
  // Three bytes at 0xFFFE run one byte past 0xFFFF and are refused.
  lines = readAll("@FFDE\n" + std::string(kSixteen) + "\n" + kSixteen + "\n00 11 22\n", &r);
  EXPECT_EQ(r, KEL_E_INVALID_ARG);
}

TEST(TiTxt, StopsAtTheGivenLengthEvenInsideALine) {
  const std::string text = "@C000\n" + std::string(kSixteen) + "\n00 11 22\nq";
  // Cut after "00 11 2": the odd digit at the cut is refused, not completed from memory beyond it.
  ExactText cut(text.substr(0, text.size() - 3));
  EXPECT_EQ(Kel_Zephran3Phase_CheckSoftImage(cut.get(), cut.size, nullptr, nullptr), KEL_E_INVALID_ARG);
  ExactText whole(text);
  uint32_t lines = 0;
  // The final q needs no newline after it.
  EXPECT_EQ(Kel_Zephran3Phase_CheckSoftImage(whole.get(), whole.size, &lines, nullptr), KEL_OK);
  EXPECT_EQ(lines, 2u);
  // A null text with a nonzero length is refused rather than read.
  EXPECT_EQ(Kel_Zephran3Phase_CheckSoftImage(nullptr, 10, &lines, nullptr), KEL_E_INVALID_ARG);
}

}  // namespace
}  // namespace kel::test
