// The commands on a sample from the command line, on the water-sediment
// example: a sampled error-model setting that the series follow, series
// input files that are short, long, not numbers or run out, samples none of
// whose rows ran, a layout whose error models generate no series, and the
// histogram of a column spanning nearly all doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "case_name.h"
#include "e2e_support.h"

namespace {

const std::string kExamples =
    std::string(QOV_EXAMPLES_DIR) + "/water-sediment/";
const char kLayout[] = "oecd_308_A.xml";

// The layout's parameters and their values.
const char* const kNames[] = {"kwpm", "kspm", "kspn", "ksmn", "kwmc",
                              "ksmc", "Koc",  "D_p",  "D_m"};
const char* const kValues[] = {"0.3",  "0.05", "0.01", "0.005", "0.04",
                               "0.05", "100",  "0.02", "0.02"};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> values;
  const char* p = line.c_str();
  for (char* end = nullptr;; p = end) {
    const double value = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(value);
  }
  return values;
}

// A sample after its burn-in: every row at the layout's values, except
// kwpm where kwpm[r] is given, with the extra column's values.
std::string sampleText(int rows, const std::vector<std::string>& kwpm = {},
                       const std::string& extra = "",
                       const std::vector<double>& extraValues = {}) {
  std::string text = "step";
  for (const char* name : kNames) text += std::string("\t") + name;
  if (!extra.empty()) text += "\t" + extra;
  text += "\tburn_in\n";
  for (int r = 0; r < rows; ++r) {
    text += std::to_string(r);
    for (size_t k = 0; k < std::size(kNames); ++k)
      text += "\t" + (k == 0 && !kwpm.empty() ? kwpm[r] : kValues[k]);
    if (!extra.empty()) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", extraValues[r]);
      text += std::string("\t") + value;
    }
    text += "\t1\n";
  }
  return text;
}

// The example with a column Xin read from xs.txt and copied into a column
// Xout, which is written to xo.txt.
std::string seriesLayout(std::string layout) {
  const bool columns = replaceFirst(
      &layout, "    <column>Ms0</column>\n",
      "    <column>Ms0</column>\n"
      "    <column srcseries=\"xs.txt\">Xin</column>\n"
      "    <column destseries=\"xo.txt\">Xout</column>\n");
  const bool link = replaceFirst(
      &layout, "  <initials>",
      "  <connection sourcedata=\"Xin\" destdata=\"Xout\"/>\n  <initials>");
  return columns && link ? layout : std::string();
}

// The example scored by the Nash-Sutcliffe model, which has no sigma.
std::string nashSutcliffeLayout(std::string layout) {
  if (!replaceFirst(&layout, "<evaluation method=\"Normal\">",
                    "<evaluation method=\"NS\">"))
    return std::string();
  for (const char* sigma : {"<sigma>3</sigma>", "<sigma>3</sigma>",
                            "<sigma>2</sigma>", "<sigma>2</sigma>"}) {
    if (!replaceFirst(&layout, sigma, "")) return std::string();
  }
  return layout;
}

class SampleCommands : public testing::Test {
 protected:
  void SetUp() override {
    copyExample(dir, kExamples, kLayout);
    const std::string series = seriesLayout(dir.read(kLayout));
    ASSERT_FALSE(series.empty());
    dir.write("series.xml", series);
    const std::string ns = nashSutcliffeLayout(dir.read(kLayout));
    ASSERT_FALSE(ns.empty());
    dir.write("ns.xml", ns);
    dir.write("ns_series.xml", nashSutcliffeLayout(series));
  }
  ScratchDir dir;
};

// ---------------------------------------------------------------------------
// A sampled error-model setting

// sigma[Mw] as a sampler writes it after a parameter file named it; each
// row has its own.
const double kSigmas[] = {0.5, 2, 8, 32};
const int kSampledRows = 100;

std::vector<double> sampledSigmas() {
  std::vector<double> sigmas;
  for (int r = 0; r < kSampledRows; ++r) sigmas.push_back(kSigmas[r % 4]);
  return sigmas;
}

const char kSettingWarning[] =
    "[Warning]: ms.txt: column sigma_Mw_ is not a parameter of the layout; "
    "it is the setting sigma[Mw], a managed parameter while the command "
    "runs; the error model \"Normal\" for Mw follows it.\n";

struct SampledSettingCase {
  const char* name;
  std::vector<std::string> arguments;  // after the layout
  // Series positions (rows 1 ... 11) whose YE is drawn: every one in
  // predictive mode, those without a measurement of Mw (rows 8 to 11)
  // otherwise; none for a command without series.
  size_t firstDrawn;
};

void PrintTo(const SampledSettingCase& c, std::ostream* out) {
  *out << c.name;
}

class SampledSetting : public SampleCommands,
                       public testing::WithParamInterface<SampledSettingCase> {
};

// The layout's sigma of Mw is 3; the errors drawn for each row must follow
// that row's sampled sigma: (YE - Y) / sigma pooled over every row has a
// spread of 1 (about 3 with the layout's sigma). The standard error of the
// pooled spread is below 4 %.
TEST_P(SampledSetting, IsFollowedByTheSampleCommands) {
  const SampledSettingCase& c = GetParam();
  dir.write("ms.txt", sampleText(kSampledRows, {}, "sigma_Mw_",
                                 sampledSigmas()));
  std::vector<std::string> arguments = {kLayout};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = runQovrun(dir, arguments);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Told once.
  const size_t warning = result.output.find(kSettingWarning);
  EXPECT_NE(warning, std::string::npos) << result.output;
  EXPECT_EQ(result.output.rfind(kSettingWarning), warning);
  if (c.firstDrawn >= 11) return;

  const std::vector<std::string> y = splitLines(dir.read("series_Y_Mw.txt"));
  const std::vector<std::string> ye = splitLines(dir.read("series_YE_Mw.txt"));
  ASSERT_EQ(y.size(), static_cast<size_t>(kSampledRows));
  ASSERT_EQ(ye.size(), y.size());
  const std::vector<double> sigmas = sampledSigmas();
  double sum = 0.0;
  size_t count = 0;
  for (size_t r = 0; r < y.size(); ++r) {
    const std::vector<double> modelled = numbers(y[r]);
    const std::vector<double> drawn = numbers(ye[r]);
    ASSERT_EQ(modelled.size(), 11u);
    ASSERT_EQ(drawn.size(), 11u);
    for (size_t i = c.firstDrawn; i < 11; ++i) {
      const double z = (drawn[i] - modelled[i]) / sigmas[r];
      sum += z * z;
      ++count;
    }
  }
  const double spread = std::sqrt(sum / count);
  EXPECT_GT(spread, 0.8) << count;
  EXPECT_LT(spread, 1.2) << count;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SampledSetting,
    testing::Values(
        SampledSettingCase{"PredictiveSeries",
                           {"DO_PRED_SERIES", "ms.txt", "100"}, 0},
        SampledSettingCase{"Series", {"DO_SERIES", "ms.txt", "100"}, 7},
        SampledSettingCase{"SampleRun", {"RUN_SAMPLE", "ms.txt", "out.txt"},
                           11}),
    qovtest::CaseName());

// SAMPLE_HIST lists sigma[Mw] after the layout's parameters: 100 values,
// 11 bins of width (32 - 0.5) / 10 = 3.15; 0.5 and 2 fall into bin 0, 8
// into bin 2 ((8 - 0.5) / 3.15 = 2.4), 32 into bin 10.
TEST_F(SampleCommands, HistogramOfASampledSetting) {
  dir.write("ms.txt", sampleText(kSampledRows, {}, "sigma_Mw_",
                                 sampledSigmas()));
  const ProcessResult result =
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "ms.txt", "h.txt", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string report = dir.read("h.txt");
  const size_t at = report.find("\nHISTOGRAM OF sigma[Mw]\n");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_EQ(report.substr(at),
            "\nHISTOGRAM OF sigma[Mw]\n"
            "Bin_start\tBin_end\tBin_middle\tCount\tProportion\n"
            "0.5\t3.65\t2.075\t50\t0.5\n"
            "3.65\t6.8\t5.225\t0\t0\n"
            "6.8\t9.95\t8.375\t25\t0.25\n"
            "9.95\t13.1\t11.525\t0\t0\n"
            "13.1\t16.25\t14.675\t0\t0\n"
            "16.25\t19.4\t17.825\t0\t0\n"
            "19.4\t22.55\t20.975\t0\t0\n"
            "22.55\t25.7\t24.125\t0\t0\n"
            "25.7\t28.85\t27.275\t0\t0\n"
            "28.85\t32\t30.425\t0\t0\n"
            "32\t35.15\t33.575\t25\t0.25\n"
            "#INVALID_DATA\t\t\t0\t0\n");
  // The parameters come first, in the layout's order.
  EXPECT_LT(report.find("HISTOGRAM OF D_m\n"), at);
}

// ---------------------------------------------------------------------------
// Series input files that do not fit the table

struct SeriesInputCase {
  const char* name;
  const char* command;
  std::string lines;  // of xs.txt
  // The console from the progress line to "Ready"; xs.txt stands for the
  // file.
  std::string console;
  std::string stability;  // RUN_SAMPLE's flags, one digit per row
  std::vector<std::string> written;  // xo.txt, for the rows that ran
};

void PrintTo(const SeriesInputCase& c, std::ostream* out) { *out << c.name; }

class SeriesInputs : public SampleCommands,
                     public testing::WithParamInterface<SeriesInputCase> {};

// Three rows, each reading a line of xs.txt for the 12 rows of Xin. Each
// kind of fault is told once per file, on a line of its own; a row without
// a line is a failed row.
TEST_P(SeriesInputs, FaultsAreToldOnceAndARowWithoutALineFails) {
  const SeriesInputCase& c = GetParam();
  dir.write("sample.txt", sampleText(3));
  dir.write("xs.txt", c.lines);
  const bool sampleRun = std::string(c.command) == "RUN_SAMPLE";
  const ProcessResult result = runQovrun(
      dir, {"series.xml", c.command, "sample.txt", sampleRun ? "out.txt" : "3"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const size_t start = result.output.find("Running sample simulations");
  const size_t end = result.output.find("Ready\n");
  ASSERT_NE(start, std::string::npos) << result.output;
  ASSERT_NE(end, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(start, end + 6 - start), c.console);

  const std::vector<std::string> written = splitLines(dir.read("xo.txt"));
  if (sampleRun) {
    const Table out = parseTable(dir.read("out.txt"));
    std::string flags;
    for (const double flag : out.columns.at("Numerical_stability"))
      flags += std::to_string(static_cast<int>(flag));
    EXPECT_EQ(flags, c.stability);
    // One line per row, so that line r belongs to row r.
    ASSERT_EQ(written.size(), 3u);
    for (size_t r = 0, k = 0; r < 3; ++r) {
      if (c.stability[r] == '1') {
        EXPECT_EQ(written[r], c.written.at(k++));
      }
    }
  } else {
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(splitLines(dir.read("series_Y_Mw.txt")).size(),
              c.written.size());
  }
}

const std::string kShort =
    "[Warning]: series file \"xs.txt\" line 1 has 3 values for the 12 rows "
    "of data column \"Xin\": they are repeated to fill the column (reported "
    "once per file).\n";
const std::string kText =
    "[Warning]: series file \"xs.txt\" line 3, value 2 for data column "
    "\"Xin\": \"abc\" is not a number, read as NaN (reported once per "
    "file).\n";
const std::string kLong =
    "[Warning]: series file \"xs.txt\" line 3 has 14 values for the 12 rows "
    "of data column \"Xin\": the values after the first 12 are ignored "
    "(reported once per file).\n";
const std::string kEmpty =
    "[Warning]: series file \"xs.txt\" line 2 for data column \"Xin\" has no "
    "values: the run that reads it fails (reported once per file).\n";
const std::string kRunOut =
    "[Warning]: series file \"xs.txt\" for data column \"Xin\" ends after 2 "
    "lines: the runs after it have no line and fail.\n";
// Xout takes Xin from row 1 on; row 0 is never run.
const std::string kOneToTwelve = "0\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12";

INSTANTIATE_TEST_SUITE_P(
    Files, SeriesInputs,
    testing::Values(
        SeriesInputCase{
            "ShortTextAndLongLines", "RUN_SAMPLE",
            "1 2 3\n1 2\n1 abc 3 4 5 6 7 8 9 10 11 12 13 14\n",
            "Running sample simulations...\n" + kShort + " 0 1\n" + kText +
                kLong + " 2\nReady\n",
            "111",
            {"0\t2\t3\t1\t2\t3\t1\t2\t3\t1\t2\t3",
             "0\t2\t1\t2\t1\t2\t1\t2\t1\t2\t1\t2",
             "0\tnan\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12"}},
        SeriesInputCase{"EmptyLineInTheMiddle", "RUN_SAMPLE",
                        "1 2 3 4 5 6 7 8 9 10 11 12\n\n"
                        "1 2 3 4 5 6 7 8 9 10 11 12\n",
                        "Running sample simulations... 0\n" + kEmpty +
                            " - 2\nReady\n",
                        "101",
                        {kOneToTwelve, kOneToTwelve}},
        SeriesInputCase{"FileRunsOut", "RUN_SAMPLE",
                        "1 2 3 4 5 6 7 8 9 10 11 12\n"
                        "1 2 3 4 5 6 7 8 9 10 11 12\n",
                        "Running sample simulations... 0 1\n" + kRunOut +
                            " -\nReady\n",
                        "110",
                        {kOneToTwelve, kOneToTwelve}},
        SeriesInputCase{"FileRunsOutInPredictiveSeries", "DO_PRED_SERIES",
                        "1 2 3 4 5 6 7 8 9 10 11 12\n"
                        "1 2 3 4 5 6 7 8 9 10 11 12\n",
                        "Running sample simulations (purely predictive "
                        "mode)...\n 0 1\n" +
                            kRunOut + " -\nReady\n",
                        "",
                        {kOneToTwelve, kOneToTwelve}}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// The destination series of a row that failed

struct FailedRowCase {
  const char* name;
  const char* layout;
  const char* command;
  std::vector<std::string> kwpm;  // one per sample row
  const char* series;             // the destination series file
  std::string failedLines;        // per line written: 1 a failed row's
};

void PrintTo(const FailedRowCase& c, std::ostream* out) { *out << c.name; }

class FailedRowSeries : public SampleCommands,
                        public testing::WithParamInterface<FailedRowCase> {};

// xs.txt has a line for the first row only; kwpm = 1e100 cannot be solved,
// and DO_SERIES, which cannot score it either (it lies beyond kwpm's
// limits), writes no line for it. A failed row's line is NaN wherever a run
// writes, row 0 aside, which no run fills: never what the row before left.
TEST_P(FailedRowSeries, HoldNaNWhereTheRunWouldHaveWritten) {
  const FailedRowCase& c = GetParam();
  std::string pw = dir.read(kLayout);
  ASSERT_TRUE(replaceFirst(&pw, "<column>Pw</column>",
                           "<column destseries=\"pw.txt\">Pw</column>"));
  dir.write("pw.xml", pw);
  dir.write("sample.txt", sampleText(static_cast<int>(c.kwpm.size()), c.kwpm));
  dir.write("xs.txt", "1 2 3 4 5 6 7 8 9 10 11 12\n");
  const bool sampleRun = std::string(c.command) == "RUN_SAMPLE";
  const ProcessResult result =
      runQovrun(dir, {c.layout, c.command, "sample.txt",
                      sampleRun ? "out.txt" : "3"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::string failedLine = "0";
  for (int r = 1; r < 12; ++r) failedLine += "\tnan";
  const std::vector<std::string> lines = splitLines(dir.read(c.series));
  ASSERT_EQ(lines.size(), std::string(c.failedLines).size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (c.failedLines[i] == '1') {
      EXPECT_EQ(lines[i], failedLine) << "line " << i;
    } else {
      EXPECT_EQ(lines[i], lines[0]) << "line " << i;
      EXPECT_FALSE(contains(lines[i], "nan")) << "line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedRowSeries,
    testing::Values(
        FailedRowCase{"InputRunsOut", "series.xml", "RUN_SAMPLE",
                      {"0.3", "0.3"}, "xo.txt", "01"},
        FailedRowCase{"RunCannotBeSolved", "pw.xml", "RUN_SAMPLE",
                      {"0.3", "1e100", "0.3"}, "pw.txt", "010"},
        FailedRowCase{"SeriesSkipTheRow", "pw.xml", "DO_SERIES",
                      {"0.3", "1e100", "0.3"}, "pw.txt", "00"}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Samples none of whose rows did their job

struct FailedRowsCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string reply;  // after "Result: "
  bool tableKept;     // out.txt, with a 0 for every row
};

void PrintTo(const FailedRowsCase& c, std::ostream* out) { *out << c.name; }

class EveryRowFailed : public SampleCommands,
                       public testing::WithParamInterface<FailedRowsCase> {};

// Two rows whose kwpm the model refuses, or a series input without a line.
TEST_P(EveryRowFailed, FailsWithTheFirstRowsCause) {
  const FailedRowsCase& c = GetParam();
  dir.write("refused.txt", sampleText(2, {"NaN", "-1"}));
  dir.write("sample.txt", sampleText(2));
  dir.write("xs.txt", "");
  const ProcessResult result = runQovrun(dir, c.arguments);
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_TRUE(contains(result.output, "\nResult: " + c.reply + "\n"))
      << result.output;
  EXPECT_EQ(dir.exists("out.txt"), c.tableKept);
  if (c.tableKept) {
    const Table out = parseTable(dir.read("out.txt"));
    EXPECT_EQ(out.columns.at("Numerical_stability"),
              std::vector<double>({0, 0}));
  } else {
    EXPECT_FALSE(dir.exists("series_Y_Mw.txt"));
  }
}

const std::string kRefused =
    "model pond (oecd_308_A) refused its parameters at row #1";
const std::string kNoLine =
    "series file \"xs.txt\" has no line 1 for data column \"Xin\"";

INSTANTIATE_TEST_SUITE_P(
    Commands, EveryRowFailed,
    testing::Values(
        FailedRowsCase{"SampleRunRefused",
                       {kLayout, "RUN_SAMPLE", "refused.txt", "out.txt"},
                       "RUN_SAMPLE failed: Every run of the sample "
                       "\"refused.txt\" failed (row 0: " +
                           kRefused +
                           "); \"out.txt\" was written with "
                           "Numerical_stability 0 in every row.",
                       true},
        FailedRowsCase{"SampleRunWithoutSeriesLines",
                       {"series.xml", "RUN_SAMPLE", "sample.txt", "out.txt"},
                       "RUN_SAMPLE failed: Every run of the sample "
                       "\"sample.txt\" failed (row 0: " +
                           kNoLine +
                           "); \"out.txt\" was written with "
                           "Numerical_stability 0 in every row.",
                       true},
        FailedRowsCase{"SeriesRefused",
                       {kLayout, "DO_SERIES", "refused.txt", "2"},
                       "DO_SERIES failed: No row run from the sample "
                       "\"refused.txt\" could be scored (row 0: " +
                           kRefused + "), so no series file was written.",
                       false},
        FailedRowsCase{"PredictiveSeriesWithoutSeriesLines",
                       {"series.xml", "DO_PRED_SERIES", "sample.txt", "2"},
                       "DO_PRED_SERIES failed: No row run from the sample "
                       "\"sample.txt\" could be scored (row 0: " +
                           kNoLine + "), so no series file was written.",
                       false}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// Error models without series

struct NoSeriesCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::string told;  // the error or the warnings
};

void PrintTo(const NoSeriesCase& c, std::ostream* out) { *out << c.name; }

class NashSutcliffeSeries : public SampleCommands,
                            public testing::WithParamInterface<NoSeriesCase> {
};

// The Nash-Sutcliffe model draws no errors and writes no series: a command
// that would write nothing fails, one that writes a destination series
// says which comparisons get none.
TEST_P(NashSutcliffeSeries, SayWhyNoSeriesIsWritten) {
  const NoSeriesCase& c = GetParam();
  dir.write("sample.txt", sampleText(2));
  dir.write("xs.txt", "1\n2\n");
  const ProcessResult result = runQovrun(dir, c.arguments);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  EXPECT_TRUE(contains(result.output, c.told)) << result.output;
  EXPECT_EQ(dir.exists("xo.txt"), c.exitCode == 0);
  if (c.exitCode == 0) {
    EXPECT_EQ(splitLines(dir.read("xo.txt")).size(), 2u);
  } else {
    EXPECT_FALSE(contains(result.output, "Running sample simulations"));
  }
}

const std::string kNothing =
    "[Error]: No error model of the layout generates series (the error "
    "models \"NS\" for Pw, \"NS\" for Mw, \"NS\" for Ps, \"NS\" for Ms "
    "generate none) and no column has a destseries file, so there is "
    "nothing to write.\n";

std::string noSeriesWarnings(const std::string& command) {
  std::string text;
  for (const char* column : {"Pw", "Mw", "Ps", "Ms"}) {
    text += std::string("[Warning]: The error model \"NS\" for ") + column +
            " generates no series: " + command + " writes none for it.\n";
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NashSutcliffeSeries,
    testing::Values(
        NoSeriesCase{"Series", {"ns.xml", "DO_SERIES", "sample.txt", "2"}, 3,
                     kNothing},
        NoSeriesCase{"PredictiveSeries",
                     {"ns.xml", "DO_PRED_SERIES", "sample.txt", "2"}, 3,
                     kNothing},
        NoSeriesCase{"PredictiveSeriesWithADestinationSeries",
                     {"ns_series.xml", "DO_PRED_SERIES", "sample.txt", "2"},
                     0, noSeriesWarnings("DO_PRED_SERIES")}),
    qovtest::CaseName());

// ---------------------------------------------------------------------------
// A histogram from -1.7e308 to 1.7e308

struct WideColumnCase {
  const char* name;
  int rows;  // -1.7e308, 1.7e308, then 1, 2, ...
  std::string bins;
};

void PrintTo(const WideColumnCase& c, std::ostream* out) { *out << c.name; }

class WideHistogram : public SampleCommands,
                      public testing::WithParamInterface<WideColumnCase> {};

// The span, 3.4e308, lies beyond the doubles. With d bins of width
// 3.4e308 / d from -1.7e308, the largest value opens bin d, whose end (and
// middle, for d = 1 and 2) lies beyond them as well: written as the
// largest double.
TEST_P(WideHistogram, BinsAreFinite) {
  const WideColumnCase& c = GetParam();
  std::vector<std::string> kwpm = {"-1.7e308", "1.7e308"};
  for (int r = 2; r < c.rows; ++r) kwpm.push_back(std::to_string(r - 1));
  dir.write("wide.txt", sampleText(c.rows, kwpm));
  const ProcessResult result =
      runQovrun(dir, {kLayout, "SAMPLE_HIST", "wide.txt", "h.txt", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string report = dir.read("h.txt");
  EXPECT_EQ(report.substr(0, report.find("\nHISTOGRAM OF kspm\n")),
            "\nHISTOGRAM OF kwpm\n"
            "Bin_start\tBin_end\tBin_middle\tCount\tProportion\n" +
                c.bins + "#INVALID_DATA\t\t\t0\t0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WideHistogram,
    testing::Values(
        // d = 12 / 10 = 1: 1 ... 10 lie in [-1.7e308, 1.7e308).
        WideColumnCase{"Twelve", 12,
                       "-1.7e+308\t1.7e+308\t0\t11\t0.916667\n"
                       "1.7e+308\t1.79769e+308\t1.79769e+308\t1\t0.0833333\n"},
        // d = 2: 1 ... 18 lie in [0, 1.7e308).
        WideColumnCase{"Twenty", 20,
                       "-1.7e+308\t0\t-8.5e+307\t1\t0.05\n"
                       "0\t1.7e+308\t8.5e+307\t18\t0.9\n"
                       "1.7e+308\t1.79769e+308\t1.79769e+308\t1\t0.05\n"}),
    qovtest::CaseName());

}  // namespace
