// What no request and no layout may do to the program: a command that runs
// out of memory fails with a message and leaves no file; a layout nested
// too deeply for the XML reader is refused, however its nesting is written,
// and never crashes the program.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const rlim_t kAddressSpace = rlim_t(2) << 30;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(OfflineLimits, CommandOutOfMemoryFailsWithItsMessage) {
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  ProcessResult result;
  {
    const AddressSpaceLimit limit(kAddressSpace);
    result = runQovrun(dir, {"oecd_308_A.xml", "SENS_REG", "Pw", "0.1",
                             "x.txt", "2000000000"});
  }
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output,
                       "[Error]: SENS_REG failed: not enough memory "
                       "(std::bad_alloc).\nResult: SENS_REG failed: not enough "
                       "memory (std::bad_alloc).\n"))
      << result.output;
  EXPECT_FALSE(dir.exists("x.txt"));
}

struct NestingCase {
  const char* name;
  int depth;  // of the deepest element, <layout> being level 1
};

void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }

class LayoutNesting : public testing::TestWithParam<NestingCase> {};

// The example layout with a chain of elements below <layout> that no loader
// reads: read and refused for its unknown element up to a thousand levels,
// refused before it is read beyond.
TEST_P(LayoutNesting, IsRefusedBeyondAThousandLevels) {
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  std::string layout = dir.read("oecd_308_A.xml");
  const int chain = GetParam().depth - 1;
  std::string nested;
  for (int i = 0; i < chain; ++i) nested += "<note>";
  for (int i = 0; i < chain; ++i) nested += "</note>";
  ASSERT_TRUE(replaceFirst(&layout, "</layout>", nested + "\n</layout>"));
  dir.write("deep.xml", layout);

  const ProcessResult result = runQovrun(dir, {"deep.xml", "INFO", "pond"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  const bool tooDeep = GetParam().depth > 1000;
  EXPECT_EQ(contains(result.output,
                     "[Error]: deep.xml: the layout nests elements deeper "
                     "than 1000 levels.\nModel setup is invalid to run.\n"),
            tooDeep)
      << result.output.substr(0, 2000);
  EXPECT_EQ(contains(result.output, "<note> is not an element of <layout>"),
            !tooDeep);
  EXPECT_FALSE(dir.exists("model_layout.dot"));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, LayoutNesting,
    testing::Values(NestingCase{"AThousandLevelsAreRead", 1000},
                    NestingCase{"OneMoreIsRefused", 1001},
                    NestingCase{"SixtyThousandAreRefused", 60000},
                    NestingCase{"AMillionAreRefused", 1000000}),
    qovtest::CaseName());

// A chain the XML reader builds although a scanner may take it for hidden:
// levels copies of element between before and after, each closed by closer
// (none: the chain is left open). Where it is not XML, or once it nests
// deeper than the limit, the check refuses it before the reader reads it;
// the message says where or how deep.
struct HiddenChainCase {
  const char* name;
  std::string before;
  std::string element;
  std::string closer;
  std::string after;
  int levels;
  std::string message;
};

void PrintTo(const HiddenChainCase& c, std::ostream* out) { *out << c.name; }

class HiddenLayoutNesting : public testing::TestWithParam<HiddenChainCase> {};

TEST_P(HiddenLayoutNesting, IsRefusedWithoutASignal) {
  const HiddenChainCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kExamples, "oecd_308_A.xml");
  std::string layout = dir.read("oecd_308_A.xml");
  std::string chain = c.before;
  chain.reserve(chain.size() + (c.element.size() + c.closer.size()) * c.levels +
                c.after.size());
  for (int i = 0; i < c.levels; ++i) chain += c.element;
  for (int i = 0; i < c.levels; ++i) chain += c.closer;
  chain += c.after;
  ASSERT_TRUE(replaceFirst(&layout, "</layout>", chain + "\n</layout>"));
  dir.write("deep.xml", layout);

  const ProcessResult result = runQovrun(dir, {"deep.xml", "INFO", "pond"});
  EXPECT_EQ(result.exitCode, 1) << result.output.substr(0, 2000);
  EXPECT_TRUE(contains(result.output,
                       c.message + "\nModel setup is invalid to run.\n"))
      << result.output.substr(0, 2000);
}

const std::string kTooDeep =
    "[Error]: deep.xml: the layout nests elements deeper than 1000 levels.";
const std::string kNotXml =
    "[Error]: deep.xml:70:1 The layout is not well-formed XML: ";

INSTANTIATE_TEST_SUITE_P(
    Constructs, HiddenLayoutNesting,
    testing::Values(
        HiddenChainCase{"InAProcessingInstruction", "<?p>", "<a>", "", "?>",
                        50000,
                        "[Error]: deep.xml:70:4 The layout is not well-formed "
                        "XML: unexpected \">\" after the name of the "
                        "processing instruction <?p."},
        HiddenChainCase{"NamesOfTheByteDel", "", "<\x7f>", "", "", 200000,
                        kNotXml + "a bare \"<\"; write \"&lt;\" for the "
                                  "character itself."},
        HiddenChainCase{"InADoctypeSubset", "<!DOCTYPE a [", "<a>", "", "]>",
                        50000,
                        kNotXml + "a DOCTYPE may stand only once, before the "
                                  "root element."},
        HiddenChainCase{"InALowerCaseCdata", "<![cdata[", "<a>", "", "]]>",
                        50000,
                        kNotXml + "\"<!\" begins no comment, CDATA section or "
                                  "DOCTYPE."},
        HiddenChainCase{"BehindQuotedBrackets", "", "<a x='>' y=\"/>\">", "",
                        "", 50000, kTooDeep},
        HiddenChainCase{"ClosedBehindQuotedBrackets", "",
                        "<a x='>' y=\"/>\">", "</a>", "", 50000, kTooDeep},
        HiddenChainCase{"NamesOfHighBytes", "", "<\xc3\xa9>", "", "", 50000,
                        kTooDeep},
        HiddenChainCase{"ClosedNamesOfHighBytes", "", "<\xc3\xa9>",
                        "</\xc3\xa9>", "", 50000, kTooDeep}),
    qovtest::CaseName());

}  // namespace
