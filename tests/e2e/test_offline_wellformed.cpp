// A layout that is not well-formed XML is refused with its line and column
// before anything is read from it: no "&" or "<" that the XML reader would
// drop or keep changes what a name, a value, a file or a script command
// means. XML the reader reads as written loads as before, and an element
// with very many attributes is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";
// The runner's closing line, which must follow the well-formedness error with nothing in between.
const char kNotRunnable[] = "Model setup is invalid to run.\n";
// Reason shared by every case that leaves a lone "&" in a value, a setting or a script command,
// "&&" included.
const char kBareAmpersand[] =
    "a bare \"&\"; write \"&amp;\" for the character itself";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// "line:column" of the first occurrence of part in the text (all ASCII).
std::string placeOf(const std::string& text, const std::string& part) {
  // The part must occur in the text. rfind returns npos on the first line, and npos + 1 wraps to
  // 0.
  const size_t at = text.find(part);
  const size_t lineStart = text.rfind('\n', at) + 1;  // 0 on the first line
  size_t line = 1;
  // The line number is one plus the newlines before the line's start. For "ab\ncd" and part "cd":
  // at = 3, lineStart = 3, one newline is counted, and the result is "2:1".
  for (size_t i = 0; i < lineStart; ++i) line += text[i] == '\n';
  return std::to_string(line) + ":" + std::to_string(at - lineStart + 1);
}

// The example layout with "n" attributes of the reserved xml: prefix, which
// any element may carry and nothing reads, on its <solver>.
std::string withSolverAttributes(const std::string& layout, int n) {
  // The <solver> already carries accuracy, so n - 1 added attributes make n in all. For n = 65
  // they run from xml:a0 to xml:a63, and xml:a63 is the 65th.
  std::string attributes;
  for (int i = 0; i < n - 1; ++i) {
    attributes += " xml:a" + std::to_string(i) + "=\"1\"";
  }
  std::string text = layout;
  replaceFirst(&text, "<solver accuracy=\"1e-6\"",
               "<solver accuracy=\"1e-6\"" + attributes);
  return text;
}

// One case of malformed XML: the first occurrence of from becomes to, with an optional second
// edit, and the expected reason for refusal.
struct NotXmlCase {
  const char* name;
  std::string from;
  std::string to;
  // placeOf is taken on the final layout, after the edits and the appended script, so the expected
  // line:column is the one the reader sees.
  std::string at;  // where the fault is: its first occurrence after the edit
  std::string reason;
  // The empty defaults let cases with a single edit list only five fields.
  std::string from2 = "";  // a second edit, if any
  std::string to2 = "";
};

void PrintTo(const NotXmlCase& c, std::ostream* out) { *out << c.name; }

class NotWellFormedLayout : public testing::TestWithParam<NotXmlCase> {};

// RUN with a pre-run script that would leave files behind if it ran.
TEST_P(NotWellFormedLayout, IsRefusedWithItsLineBeforeAnythingRuns) {
  const NotXmlCase& c = GetParam();
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  // A failure here means the example no longer holds the text the case edits.
  ASSERT_TRUE(replaceFirst(&layout, c.from, c.to)) << c.from;
  if (!c.from2.empty()) {
    ASSERT_TRUE(replaceFirst(&layout, c.from2, c.to2)) << c.from2;
  }
  // A pre-phase script is appended after the case's edits. Any file it leaves shows that something
  // ran before the layout was refused.
  ASSERT_TRUE(replaceFirst(
      &layout, "</layout>",
      "<script command=\"touch ran.txt\" phase=\"pre\" inputtable=\"in.txt\" "
      "outputtable=\"in.txt\" inputparams=\"p.txt\" order=\"1\"/>\n"
      "</layout>"));
  // The edited text is written as bad.xml, so the error names bad.xml and the copied example stays
  // intact.
  dir.write("bad.xml", layout);

  const ProcessResult result = runQovrun(dir, {"bad.xml", "RUN", "out.txt"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // Error, position, reason and the closing line must appear as one contiguous run of output.
  EXPECT_TRUE(contains(result.output,
                       "[Error]: bad.xml:" + placeOf(layout, c.at) +
                           " The layout is not well-formed XML: " + c.reason +
                           ".\n" + kNotRunnable))
      << placeOf(layout, c.at) << "\n" << result.output;
  // None of these files may exist: RUN's output table, the files the scripts would touch, and
  // model_layout.dot, which a RUN of this layout writes.
  for (const char* file : {"out.txt", "ran.txt", "also.txt", "touch",
                           "model_layout.dot"}) {
    EXPECT_FALSE(dir.exists(file)) << file;
  }
}

// In the stylesheet case the first edit swaps the XML declaration for a stylesheet instruction
// naming another encoding. The second edit puts a reference above U+007F into a column, and that
// reference is where the refusal points.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NotWellFormedLayout,
    testing::Values(
        NotXmlCase{"SettingWithBareAmpersand", "<sigma>3</sigma>",
                   "<sigma>3&</sigma>", "&</sigma>", kBareAmpersand},
        NotXmlCase{"ParameterWithBareAmpersands",
                   "name=\"kwpm\" value=\"0.3\"",
                   "name=\"kw&pm\" value=\"0.3&\"", "&pm", kBareAmpersand},
        NotXmlCase{"ScriptCommandWithDoubleAmpersand", "<solver",
                   "<script command=\"touch ran.txt && touch also.txt\" "
                   "phase=\"pre\" inputtable=\"in.txt\" outputtable=\"in.txt\" "
                   "inputparams=\"p.txt\" order=\"0\"/>\n  <solver",
                   "&&", kBareAmpersand},
        NotXmlCase{"DataFileWithNulReference", "src=\"uba2014_pond.txt\"",
                   "src=\"uba2014_pond.txt&#0;.bak\"", "&#0;",
                   "\"&#0;\" stands for U+0000, which XML does not allow"},
        NotXmlCase{"UnknownEntity", "<sigma>3</sigma>", "<sigma>&foo;</sigma>",
                   "&foo;",
                   "the entity \"&foo;\" is unknown; XML knows &amp; &lt; "
                   "&gt; &quot; &apos; and character references such as "
                   "&#38;"},
        NotXmlCase{"BracketInAttribute", "timecol=\"time\"",
                   "timecol=\"ti<me\"", "<me",
                   "\"<\" in the value of the attribute \"timecol\" in "
                   "<data>; write \"&lt;\" for the character itself"},
        NotXmlCase{"SurrogateReference", "<column>Pw</column>",
                   "<column>&#xD800;</column>", "&#xD800;",
                   "\"&#xD800;\" stands for U+D800, which XML does not allow"},
        NotXmlCase{"ReferenceAboveUnicode", "<column>Pw</column>",
                   "<column>&#x110000;</column>", "&#x110000;",
                   "\"&#x110000;\" stands for no character (above U+10FFFF), "
                   "which XML does not allow"},
        NotXmlCase{"UnquotedValue", "<solver accuracy=\"1e-6\"/>",
                   "<solver accuracy=1e-6/>", "1e-6/>",
                   "the value of the attribute \"accuracy\" in <solver> is "
                   "not in quotes"},
        NotXmlCase{"UnclosedModel", "  </model>\n", "", "</layout>",
                   "the end tag </layout> does not close <model> of line 10"},
        NotXmlCase{"CommentLeftOpen", "  <initials>",
                   "  <!-- initial amounts\n  <initials>", "<!-- initial",
                   "the comment is not closed with \"-->\" before the \"<!--\" "
                   "of line 61"},
        NotXmlCase{"ReferenceAfterAStylesheetNamingAnEncoding",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                   "<?xml-stylesheet encoding=\"ISO-8859-1\"?>", "&#x150;",
                   "\"&#x150;\" stands for a character above U+007F, which "
                   "the layout reader may take for a single byte: it reads "
                   "<?xml-stylesheet as the XML declaration and its "
                   "\"encoding\" as the file's",
                   "<column>Pw</column>", "<column>&#x150;w</column>"},
        NotXmlCase{"SecondLayoutElement", "<solver accuracy=\"1e-6\"/>\n",
                   "<solver accuracy=\"1e-6\"/>\n</layout>\n<layout>\n",
                   "<layout>\n</layout>",
                   "a second root element <layout> after the end of the root "
                   "element <layout>"}),
    qovtest::CaseName());

// XML forms that the reader reads as written give the example's own
// layout: the same score as the file they were written into.
TEST(WellFormedLayout, ReadsAsTheSameLayout) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  std::string layout = dir.read(kLayout);
  // A UTF-8 byte order mark at the front must be read past.
  layout = "\xEF\xBB\xBF" + layout;
  // Each edit rewrites a construct in another well-formed form: a doctype, a processing
  // instruction, single quotes, xml:lang, CDATA, character references spelling the same name, "--"
  // inside a comment, spaces around "=", CRLF, and an explicit end tag.
  for (const auto& edit : std::vector<std::pair<std::string, std::string>>{
           {"<layout version=\"0.2\">",
            "<!DOCTYPE layout>\n<?editor fold=\"yes\"?>\n"
            "<layout version='0.2' xml:lang=\"en\">"},
           {"<column>Pw</column>", "<column><![CDATA[Pw]]></column>"},
           {"name=\"kwpm\"", "name=\"k&#119;p&#x6D;\""},
           {"<!-- Normal errors", "<!-- -- Normal errors"},
           {"<solver accuracy=\"1e-6\"/>",
            "<solver  accuracy = \"1e-6\"\r\n  ></solver >"}}) {
    // Each pattern must be present in the example, or the edit would silently test nothing.
    ASSERT_TRUE(replaceFirst(&layout, edit.first, edit.second)) << edit.first;
  }
  dir.write("forms.xml", layout);

  // The unedited example is evaluated in the same directory and serves as the reference score.
  const ProcessResult original = runQovrun(dir, {kLayout, "EVAL"});
  const ProcessResult forms = runQovrun(dir, {"forms.xml", "EVAL"});
  EXPECT_EQ(forms.exitCode, 0) << forms.output;
  ASSERT_TRUE(contains(original.output, "Result: EVAL returned "))
      << original.output;
  // Only the text from "Result:" on is compared, since earlier output may name the layout file
  // itself.
  EXPECT_EQ(forms.output.substr(forms.output.find("Result:")),
            original.output.substr(original.output.find("Result:")));
}

// The reader's time grows with the square of an element's attributes; 64
// load as before, more are refused before it reads them.
TEST(ManyAttributes, SixtyFourLoadAndMoreAreRefusedAtOnce) {
  ScratchDir dir;
  copyExample(dir, kExamples, kLayout);
  const std::string layout = dir.read(kLayout);
  // 63 xml: attributes plus accuracy: exactly at the limit, so the layout must evaluate normally.
  dir.write("sixty-four.xml", withSolverAttributes(layout, 64));
  const ProcessResult within = runQovrun(dir, {"sixty-four.xml", "EVAL"});
  EXPECT_EQ(within.exitCode, 0) << within.output;

  // One more attribute: the error must point at xml:a63, the first attribute past the limit.
  const std::string more = withSolverAttributes(layout, 65);
  dir.write("more.xml", more);
  const ProcessResult refused = runQovrun(dir, {"more.xml", "EVAL"});
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_TRUE(contains(refused.output,
                       "[Error]: more.xml:" + placeOf(more, "xml:a63") +
                           " The layout is not well-formed XML: <solver> "
                           "holds more than 64 attributes, far more than any "
                           "element of a layout takes.\n" +
                           kNotRunnable))
      << refused.output;

  // With 200000 attributes, a reader that looked at them all before refusing would take far
  // longer. The ten-second bound checks that refusal comes once the limit is passed.
  const std::string huge = withSolverAttributes(layout, 200000);
  dir.write("huge.xml", huge);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult hugeRefused = runQovrun(dir, {"huge.xml", "EVAL"});
  // Measured from before the run to after it, so it covers process start-up and the refusal
  // together.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(10));
  EXPECT_EQ(hugeRefused.exitCode, 1);
  // Only the start of the message is checked here, and the failure output is cut to its first 2000
  // characters.
  EXPECT_TRUE(contains(hugeRefused.output,
                       "[Error]: huge.xml:" + placeOf(huge, "xml:a63") +
                           " The layout is not well-formed XML: <solver> "
                           "holds more than 64 attributes"))
      << hugeRefused.output.substr(0, 2000);
}

}  // namespace
