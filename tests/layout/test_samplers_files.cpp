// The files of the samplers that other runs read back: the column names of
// the sample file and the proposal matrix file.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <string>

#include "layout_test_support.h"
#include "setup_samplers.h"

namespace {

struct NameCase {
  std::string name;
  std::string column;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ReplaceParentheses : public testing::TestWithParam<NameCase> {};

// The cases show that the first '[' and the first ']' are each replaced by '_' independently of
// each other: "k[a][b]" becomes "k_a_[b]", and "k]a[" becomes "k_a_".
TEST_P(ReplaceParentheses, ReplacesTheFirstOfEachBracket) {
  EXPECT_EQ(replaceParentheses(GetParam().name), GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplaceParentheses,
    testing::Values(NameCase{"k[reach1]", "k_reach1_"},
                    NameCase{"k", "k"},
                    NameCase{"", ""},
                    NameCase{"< UNDEFINED >", "< UNDEFINED >"},
                    // Only the first pair goes.
                    NameCase{"k[a][b]", "k_a_[b]"},
                    // Each bracket on its own, wherever it stands.
                    NameCase{"k]a[", "k_a_"},
                    NameCase{"k[a", "k_a"}));

class ProposalMatrixFile : public testing::Test {
 protected:
  // Each test writes and reads relative file names, so SetUp stops the test before its body when
  // the directory is not ready.
  void SetUp() override { ASSERT_TRUE(directory.ready()); }
  QovLayoutDirectory directory;
};

TEST_F(ProposalMatrixFile, WritesSizesThenTabTerminatedRows) {
  Eigen::MatrixXd m(2, 3);
  // Eigen's comma initializer fills the matrix row by row: row 0 is 1, 0.5, 1234567 and row 1 is
  // -2e-7, 0, 1/3.
  m << 1, 0.5, 1234567, -2e-7, 0, 1.0 / 3.0;
  SaveMatrix(m, "m.txt");
  // The file holds the row count and the column count on lines of their own, then every entry
  // followed by a tab; 1234567 written as 1.23457e+06 shows that six significant digits are kept.
  EXPECT_EQ(qovReadFile("m.txt"),
            "2\n3\n1\t0.5\t1.23457e+06\t\n-2e-07\t0\t0.333333\t\n");

  // Six significant digits survive the round trip.
  const Eigen::MatrixXd back = LoadMatrix("m.txt");
  ASSERT_EQ(back.rows(), 2);
  ASSERT_EQ(back.cols(), 3);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The tolerance is relative: 1234567 may come back off by about 6.2, while the zero entry
      // must come back exactly.
      EXPECT_NEAR(back(r, c), m(r, c), 5e-6 * std::fabs(m(r, c))) << r << c;
    }
  }
  // What was read writes the same text again.
  SaveMatrix(back, "again.txt");
  // Writing what was read gives the same text, so the rounding settles after one pass.
  EXPECT_EQ(qovReadFile("again.txt"), qovReadFile("m.txt"));
}

TEST_F(ProposalMatrixFile, EmptyMatrixIsSizesOnlyAndReadsAsNoMatrix) {
  SaveMatrix(Eigen::MatrixXd(), "m.txt");
  EXPECT_EQ(qovReadFile("m.txt"), "0\n0\n");
  EXPECT_EQ(LoadMatrix("m.txt").size(), 0);
}

TEST_F(ProposalMatrixFile, UnwritablePathIsSkipped) {
  SaveMatrix(Eigen::MatrixXd::Identity(2, 2), "no/such/dir/m.txt");
  EXPECT_FALSE(QovLayoutDirectory::exists("no/such/dir/m.txt"));
}

TEST_F(ProposalMatrixFile, AnyWhiteSpaceSeparatesEntries) {
  // The sizes share a line and a blank line sits among the entries, yet the entries are still read
  // in row order.
  QovLayoutDirectory::write("m.txt", "2 2\n4 2\n\n2\t3");
  const Eigen::MatrixXd m = LoadMatrix("m.txt");
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.cols(), 2);
  EXPECT_EQ(m(0, 0), 4);
  EXPECT_EQ(m(0, 1), 2);
  EXPECT_EQ(m(1, 0), 2);
  EXPECT_EQ(m(1, 1), 3);
}

struct RefusedCase {
  const char* name;
  const char* text;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedMatrixFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMatrixFile, ReadsAsEmptyMatrix) {
  // This suite has no fixture, so each case makes its own directory.
  QovLayoutDirectory directory;
  ASSERT_TRUE(directory.ready());
  QovLayoutDirectory::write("m.txt", GetParam().text);
  EXPECT_EQ(LoadMatrix("m.txt").size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedMatrixFile,
    testing::Values(RefusedCase{"EmptyFile", ""},
                    RefusedCase{"NoNumbers", "rows\ncols\n"},
                    RefusedCase{"ZeroRows", "0\n2\n"},
                    RefusedCase{"NegativeColumns", "2\n-2\n1\t2\t\n"},
                    // A truncated file; also sizes that no file backs up
                    // must not be allocated.
                    RefusedCase{"TooFewNumbers", "2\n2\n1\t0\t\n0\t\n"},
                    RefusedCase{"HugeSizes", "3000000000\n3000000000\n1\n"},
                    RefusedCase{"OverflowingSizes",
                                "9000000000000000000\n4\n1\n"},
                    RefusedCase{"TextEntry", "1\n2\n1\tx\t\n"}));

TEST(ProposalMatrixFileMissing, ReadsAsEmptyMatrix) {
  // An absolute path is used here, so no directory is needed; a missing file reads as an empty
  // matrix, just like a refused one.
  EXPECT_EQ(LoadMatrix("/nonexistent/qov/_proposal_matrix.txt").size(), 0);
}

}  // namespace
