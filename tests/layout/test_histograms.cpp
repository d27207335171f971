// Parameter histograms of a sample: the bins and their counts, the burn-in,
// the rows at which the chain stood still, invalid values, and the
// SAMPLE_HIST command.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "layout_test_support.h"
#include "server.h"
#include "setup.h"

namespace {

std::string number(double x) {
  if (std::isnan(x)) return "NaN";
  std::ostringstream text;
  text << x;
  return text.str();
}

// A sample with the named columns; column j of row i is value(i, j).
std::string sampleText(int rows, const std::vector<std::string>& names,
                       const std::function<double(int, int)>& value) {
  std::string text;
  for (size_t j = 0; j < names.size(); ++j) {
    text += (j > 0 ? "\t" : "") + names[j];
  }
  text += "\n";
  for (int i = 0; i < rows; ++i) {
    for (size_t j = 0; j < names.size(); ++j) {
      text += (j > 0 ? "\t" : "") + number(value(i, static_cast<int>(j)));
    }
    text += "\n";
  }
  return text;
}

const char kHeader[] = "Bin_start\tBin_end\tBin_middle\tCount\tProportion\n";

class Histograms : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(directory.ready()); }

  // The report of the sample for the listed names.
  std::string report(const std::string& sample,
                     const std::vector<std::string>& names, int burnIn) {
    QovLayoutDirectory::write("sample.txt", sample);
    testing::internal::CaptureStdout();
    QovEstimateDistributions("sample.txt", names, "report.txt", burnIn);
    printed = testing::internal::GetCapturedStdout();
    return qovReadFile("report.txt");
  }

  QovLayoutDirectory directory;
  std::string printed;
};

// 120 values 0 ... 12 (value v at the rows i with i mod 13 = v): twelve
// bins of width 1 and a thirteenth for the largest value. 0, 1 and 2 occur
// ten times, the others nine.
TEST_F(Histograms, BinsOfOneTwelfthOfTheRange) {
  const std::string text = report(
      sampleText(120, {"a"}, [](int i, int) { return i % 13; }), {"a"}, 0);
  std::string expected = "\nHISTOGRAM OF a\n" + std::string(kHeader);
  for (int b = 0; b <= 12; ++b) {
    expected += std::to_string(b) + "\t" + std::to_string(b + 1) + "\t" +
                std::to_string(b) + ".5\t" + (b < 3 ? "10\t0.0833333\n"
                                                    : "9\t0.075\n");
  }
  expected += "#INVALID_DATA\t\t\t0\t0\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(printed, "");
}

// Rows 200 ... 999 hold i mod 51: 800 values, fifty bins of width 1 and one
// more. 0 occurs at 204, 255, ..., 969: sixteen times.
TEST_F(Histograms, MoreThanFiveHundredValuesGiveFiftyOneBins) {
  const std::string text = report(
      sampleText(1000, {"a"}, [](int i, int) { return i % 51; }), {"a"}, 200);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 1u + 2u + 51u + 1u);
  EXPECT_EQ(all[3], "0\t1\t0.5\t16\t0.02");
  EXPECT_EQ(all[53], "50\t51\t50.5\t16\t0.02");
  int total = 0;
  for (size_t k = 3; k < 54; ++k) {
    std::istringstream fields(all[k]);
    double start, end, middle;
    int count;
    fields >> start >> end >> middle >> count;
    total += count;
  }
  EXPECT_EQ(total, 800);
}

// Rows 10 to 20 hold the same a while c, which is not listed, changes:
// rows 15 to 20 are dropped. The other rows hold i mod 4, so the 34 kept
// values are 0 seven times, 1 eight times, 2 seven times and 3 twelve
// times (five of them from rows 10 to 14).
TEST_F(Histograms, RowsOfAStalledChainAreDropped) {
  const std::string sample =
      sampleText(40, {"a", "c"}, [](int i, int j) -> double {
        if (j == 1) return i;
        return i >= 10 && i <= 20 ? 3 : i % 4;
      });
  EXPECT_EQ(report(sample, {"a"}, 0),
            "\nHISTOGRAM OF a\n" + std::string(kHeader) +
                "0\t1\t0.5\t7\t0.205882\n"
                "1\t2\t1.5\t8\t0.235294\n"
                "2\t3\t2.5\t7\t0.205882\n"
                "3\t4\t3.5\t12\t0.352941\n"
                "#INVALID_DATA\t\t\t0\t0\n");
}

// The rule reads every row, also those of the burn-in; but a repeated point
// that another listed column does not repeat stays.
TEST_F(Histograms, OnlyRowsRepeatedInEveryListedColumnAreDropped) {
  // a is 5 at rows 0 ... 9, b changes every row; burn-in 3.
  const std::string sample = sampleText(10, {"a", "b"}, [](int i, int j) {
    return j == 0 ? 5.0 : static_cast<double>(i);
  });
  EXPECT_EQ(report(sample, {"a", "b"}, 3),
            "\nHISTOGRAM OF a\n" + std::string(kHeader) +
                "5\t5\t5\t7\t1\n#INVALID_DATA\t\t\t0\t0\n"
                "\nHISTOGRAM OF b\n" + kHeader +
                "3\t9\t6\t6\t0.857143\n"
                "9\t15\t12\t1\t0.142857\n"
                "#INVALID_DATA\t\t\t0\t0\n")
      << "fewer than ten values share two bins of the whole range";
  // With a alone every row from the sixth on repeats the point.
  EXPECT_EQ(report(sample, {"a"}, 0),
            "\nHISTOGRAM OF a\n" + std::string(kHeader) +
                "5\t5\t5\t5\t1\n#INVALID_DATA\t\t\t0\t0\n");
}

// a varies every row; b is 7 except for two NaN, so no row is dropped.
TEST_F(Histograms, EqualValuesWithInvalidOnes) {
  const std::string sample = sampleText(20, {"a", "b"}, [](int i, int j) {
    if (j == 0) return static_cast<double>(i);
    return i == 3 || i == 5 ? NAN : 7.0;
  });
  const std::string text = report(sample, {"a", "b"}, 0);
  EXPECT_EQ(text.substr(text.find("\nHISTOGRAM OF b\n")),
            "\nHISTOGRAM OF b\n" + std::string(kHeader) +
                "7\t7\t7\t18\t0.9\n#INVALID_DATA\t\t\t2\t0.1\n");
}

TEST_F(Histograms, ColumnWithoutFiniteValues) {
  const std::string sample =
      "a\tb\nNaN\t1\ninf\t2\nNaN\t3\n";
  EXPECT_EQ(report(sample, {"a"}, 0), "\nHISTOGRAM OF a\n" +
                                           std::string(kHeader) +
                                           "#INVALID_DATA\t\t\t3\t1\n");
}

TEST_F(Histograms, InfiniteValuesAreInvalidAndDoNotStretchTheBins) {
  // 0 ... 19 and two infinite values: width (19 - 0) / 2.
  std::string sample = sampleText(20, {"a"}, [](int i, int) { return i; });
  sample += "inf\n-inf\n";
  EXPECT_EQ(report(sample, {"a"}, 0),
            "\nHISTOGRAM OF a\n" + std::string(kHeader) +
                "0\t9.5\t4.75\t10\t0.454545\n"
                "9.5\t19\t14.25\t9\t0.409091\n"
                "19\t28.5\t23.75\t1\t0.0454545\n"
                "#INVALID_DATA\t\t\t2\t0.0909091\n");
}

// A sample with no row after the burn-in, or without one of the names, or
// no name at all, gives no report.
TEST_F(Histograms, NothingToReportWritesNoReport) {
  const std::string sample =
      sampleText(10, {"a"}, [](int i, int) { return i; });
  report(sample, {"a"}, 10);
  EXPECT_EQ(printed,
            "[Error]: No row of the sample \"sample.txt\" is left after the "
            "burn-in of 10 rows, so no histogram was written.\n");
  report(sample, {"a", "z"}, 0);
  EXPECT_EQ(printed,
            "[Error]: Parameter \"z\" was not found in the sample file "
            "\"sample.txt\".\n");
  report(sample, {}, 0);
  EXPECT_EQ(printed,
            "[Error]: The layout has no parameters, so \"sample.txt\" has "
            "no column to make a histogram of.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));
}

// A flagged name is found in the underscore form that the samplers write.
TEST_F(Histograms, NamesAreMatchedInBothForms) {
  const std::string sample = sampleText(
      3, {"k_r_", "m[x]"}, [](int i, int j) { return j == 0 ? 1.0 : i; });
  EXPECT_EQ(report(sample, {"k[r]", "m[x]"}, 0),
            "\nHISTOGRAM OF k[r]\n" + std::string(kHeader) +
                "1\t1\t1\t3\t1\n#INVALID_DATA\t\t\t0\t0\n"
                "\nHISTOGRAM OF m[x]\n" + kHeader +
                "0\t2\t1\t2\t0.666667\n"
                "2\t4\t3\t1\t0.333333\n"
                "#INVALID_DATA\t\t\t0\t0\n");
  EXPECT_EQ(printed, "");
}

TEST_F(Histograms, FilesThatCannotBeUsedAreReported) {
  testing::internal::CaptureStdout();
  QovEstimateDistributions("none.txt", {"a"}, "report.txt", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: failed to open data file \"none.txt\": No such file "
            "or directory.\n"
            "[Error]: Failed to load sample data from file \"none.txt\": No "
            "such file or directory.\n");
  EXPECT_FALSE(QovLayoutDirectory::exists("report.txt"));

  QovLayoutDirectory::write("sample.txt", "a\n1\n");
  testing::internal::CaptureStdout();
  QovEstimateDistributions("sample.txt", {"a"}, "no/report.txt", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Error]: Could not create \"no/report.txt\": No such file or "
            "directory.\n"
            "[Error]: Failed to open output file \"no/report.txt\".\n");
}

// SAMPLE_HIST reports the layout's plain parameters.
class SampleHistCommand : public Histograms {
 protected:
  void TearDown() override { setup = nullptr; }

  std::string request(const std::string& text) {
    return qovRequest(text, &printed);
  }

  std::unique_ptr<QovModelLayout> layout;
};

TEST_F(SampleHistCommand, ReportsThePlainParameters) {
  QovLayoutDirectory::write(
      "layout.xml",
      qovLayoutText("<parameters><parameter name=\"mark\" value=\"1\"/>"
                    "<parameter name=\"sigma\" domain=\"amount\" "
                    "value=\"2\"/></parameters>\n"));
  std::string loadPrinted;
  layout = qovLoadLayout("layout.xml", &loadPrinted);
  setup = layout.get();
  QovLayoutDirectory::write("sample.txt",
                            "step\tmark\tsigma_amount_\tEvaluation\n"
                            "0\t4\t1\t9\n1\t4\t2\t8\n2\t4\t3\t7\n");

  EXPECT_EQ(request("@SAMPLE_HIST|sample.txt|report.txt|1\n"),
            "@SAMPLE_HIST completed.\n");
  EXPECT_EQ(qovReadFile("report.txt"),
            "\nHISTOGRAM OF mark\n" + std::string(kHeader) +
                "4\t4\t4\t2\t1\n#INVALID_DATA\t\t\t0\t0\n"
                "\nHISTOGRAM OF sigma[amount]\n" + kHeader +
                "2\t3\t2.5\t1\t0.5\n3\t4\t3.5\t1\t0.5\n"
                "#INVALID_DATA\t\t\t0\t0\n");

  for (const char* burnIn : {"-1", "x", "1.5", ""}) {
    EXPECT_EQ(request(std::string("@SAMPLE_HIST|sample.txt|r2.txt|") +
                      burnIn + "|\n"),
              std::string(burnIn).empty()
                  ? "@I don't understand your command "
                    "(\"@SAMPLE_HIST|sample.txt|r2.txt||\")\n"
                  : "@Burn-in length is not a valid number.\n")
        << burnIn;
  }
  EXPECT_FALSE(QovLayoutDirectory::exists("r2.txt"));
}

}  // namespace
