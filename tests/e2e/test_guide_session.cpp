// The worked session of docs/guide.md, run as a user pastes it: the shell
// block read from the guide, with QOV pointing at a checkout laid out like
// the build (examples/, build/qovrun, build/models) and qovrun on the PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const char kMarker[] = "<!-- worked-session:";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first shell block after the marker, without its fences.
std::string sessionBlock(const std::string& guide) {
  const size_t marker = guide.find(kMarker);
  if (marker == std::string::npos) return "";
  const std::string open = "```sh\n";
  const size_t begin = guide.find(open, marker);
  if (begin == std::string::npos) return "";
  const size_t end = guide.find("\n```", begin + open.size());
  if (end == std::string::npos) return "";
  return guide.substr(begin + open.size(), end - begin - open.size() + 1);
}

void link(const std::string& target, const std::string& name) {
  if (symlink(target.c_str(), name.c_str()) != 0) perror("symlink");
}

std::vector<std::vector<double>> numberLines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  for (const std::string& line : splitLines(text)) {
    std::istringstream fields(line);
    std::vector<double> values;
    double value;
    while (fields >> value) values.push_back(value);
    lines.push_back(values);
  }
  return lines;
}

class GuideSession : public testing::Test {
 protected:
  void SetUp() override {
    const std::string root = dir.file("qov");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/build").c_str(), 0755), 0);
    link(QOV_EXAMPLES_DIR, root + "/examples");
    link(QOV_MODELS_DIR, root + "/build/models");
    link(QOV_QOVRUN, root + "/build/qovrun");
    const std::string session = sessionBlock(readFile(QOV_GUIDE));
    ASSERT_FALSE(session.empty()) << "no worked session in " << QOV_GUIDE;
    dir.write("session.sh", "set -e\n" + session);
    const std::string command = "cd '" + dir.path() + "' && QOV='" + root +
                                "' PATH='" + root + "/build':\"$PATH\" " +
                                "bash session.sh > session.log 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << dir.read("session.log");
    study = dir.path() + "/pond/";
  }

  std::string read(const std::string& name) const {
    return readFile(study + name);
  }

  ScratchDir dir;
  std::string study;
};

// One test: the session takes seconds, and each test runs it anew.
TEST_F(GuideSession, EveryCommandRunsAndItsFilesHoldWhatTheGuideSays) {
  const std::string log = dir.read("session.log");
  // One score per model type, none of them the failure value.
  size_t scores = 0;
  for (size_t at = log.find("Result: EVAL returned "); at != std::string::npos;
       at = log.find("Result: EVAL returned ", at + 1)) {
    ++scores;
    EXPECT_NE(log.compare(at + 22, 12, "1.79769e+308"), 0) << log;
  }
  EXPECT_EQ(scores, 4u) << log;
  EXPECT_NE(log.find("Variables:   Pw, Mw, Ps, Ms, CO2, NER, Ps0, Ms0"),
            std::string::npos);
  EXPECT_NE(log.find("Result: SAMPLE_HIST completed."), std::string::npos);
  EXPECT_NE(log.find("Result: SENS_LOC completed."), std::string::npos);
  EXPECT_NE(log.find("Result: DO_BEST_SERIES completed."), std::string::npos);

  for (const char* type : {"A", "B", "C", "D"}) {
    const auto lines = splitLines(read(std::string("fitted_") + type + ".txt"));
    EXPECT_EQ(lines.size(), type[0] == 'D' ? 10u : 9u) << type;
  }
  EXPECT_NE(read("_calibration_progress.tmp").find("#creator=particleswarm"),
            std::string::npos);  // the B example turns the swarm on

  // 2000 rows, the first 500 marked as burn-in; every run of them works.
  const Table sample = parseTable(read("sample_A.txt"));
  ASSERT_EQ(sample.rows, 2000u);
  const std::vector<double>& burnIn = sample.columns.at("burn_in");
  EXPECT_EQ(burnIn[499], 0.0);
  EXPECT_EQ(burnIn[500], 1.0);
  const Table runs = parseTable(read("runs_A.txt"));
  ASSERT_EQ(runs.rows, 2000u);
  for (double stable : runs.columns.at("Numerical_stability"))
    EXPECT_EQ(stable, 1.0);

  const std::string hist = read("hist_A.txt");
  size_t histograms = 0;
  for (size_t at = hist.find("HISTOGRAM OF"); at != std::string::npos;
       at = hist.find("HISTOGRAM OF", at + 1))
    ++histograms;
  EXPECT_EQ(histograms, 9u);

  EXPECT_EQ(read("sens_Pw.txt").rfind("LOCAL SENSITIVITY TEST for Pw\n", 0),
            0u);
  // The sensitivity ran at the fitted values: its copy of the layout reads
  // them from the fitted file.
  EXPECT_NE(read("fitted_A.xml").find("<parameters src=\"fitted_A.txt\"/>"),
            std::string::npos);

  // The band's days are those of the measurements; its median follows the
  // fitted run and its bounds hold it. The sampled points lie near the
  // fitted one and the error's sigma is 3, so the median of about 200
  // realisations stays well within 4 of the fitted run.
  const Table results = parseTable(read("results_A.txt"));
  ASSERT_EQ(results.rows, 12u);
  const std::vector<double>& time = results.columns.at("time");
  const std::vector<double>& pw = results.columns.at("Pw");

  const auto band = numberLines(read("band_Pw.txt"));
  ASSERT_EQ(band.size(), 11u);
  for (size_t row = 1; row < results.rows; ++row) {
    const std::vector<double>& line = band[row - 1];
    ASSERT_EQ(line.size(), 4u) << "row " << row;
    EXPECT_EQ(line[0], time[row]);
    EXPECT_LE(line[2], line[1]);
    EXPECT_LE(line[1], line[3]);
    EXPECT_NEAR(line[1], pw[row], 4.0) << "row " << row;
  }

  const auto series = numberLines(read("series_YE_Pw.txt"));
  EXPECT_GE(series.size(), 200u);
  EXPECT_LE(series.size(), 400u);
  for (const auto& line : series) EXPECT_EQ(line.size(), 11u);

  // The best series of the fitted file is the fitted run, rows 1 on.
  const auto best = numberLines(read("Y_Pw_best.txt"));
  ASSERT_EQ(best.size(), 11u);
  for (size_t row = 1; row < results.rows; ++row)
    EXPECT_NEAR(best[row - 1][0], pw[row], 1e-5 + 1e-6 * pw[row]);
  EXPECT_EQ(read("_par_mcmc_best.txt"), read("fitted_A.txt"));
}

}  // namespace
