// The worked session of docs/guide.md and the study blocks after it, run as
// a user pastes them: the shell blocks read from the guide, with QOV
// pointing at a checkout laid out like the build (examples/, build/qovrun,
// build/models) and qovrun on the PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const char kSessionMarker[] = "<!-- worked-session:";
const char kStudyMarker[] = "<!-- study-block:";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first shell block after position from, without its fences.
std::string shellBlockAfter(const std::string& guide, size_t from) {
  const std::string open = "```sh\n";
  const size_t begin = guide.find(open, from);
  if (begin == std::string::npos) return "";
  const size_t end = guide.find("\n```", begin + open.size());
  if (end == std::string::npos) return "";
  return guide.substr(begin + open.size(), end - begin - open.size() + 1);
}

std::string sessionBlock(const std::string& guide) {
  const size_t marker = guide.find(kSessionMarker);
  return marker == std::string::npos ? "" : shellBlockAfter(guide, marker);
}

// The test's numbers of a marker "... with rows=300 burnin=100 -->".
std::map<std::string, std::string> testNumbers(const std::string& marker) {
  std::map<std::string, std::string> numbers;
  const size_t with = marker.find(" with ");
  if (with == std::string::npos) return numbers;
  std::istringstream words(marker.substr(with + 6));
  for (std::string word; words >> word;) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos)
      numbers[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return numbers;
}

// Every study block in the guide's order; a line that assigns one of the
// marker's names ("rows=20000  # ...") gets the test's value instead.
std::string studyBlocks(const std::string& guide, size_t* count) {
  std::string script;
  *count = 0;
  for (size_t at = guide.find(kStudyMarker); at != std::string::npos;
       at = guide.find(kStudyMarker, at + 1)) {
    const std::map<std::string, std::string> numbers =
        testNumbers(guide.substr(at, guide.find("-->", at) - at));
    for (std::string line : splitLines(shellBlockAfter(guide, at))) {
      for (const auto& number : numbers)
        if (line.rfind(number.first + "=", 0) == 0)
          line = number.first + "=" + number.second;
      script += line + "\n";
    }
    ++*count;
  }
  return script;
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

// The tab-separated fields of every line.
std::vector<std::vector<std::string>> tabLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : splitLines(text)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
      fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

double number(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

// Every score that EVAL printed, in order.
std::vector<double> evalScores(const std::string& log) {
  const std::string reply = "Result: EVAL returned ";
  std::vector<double> scores;
  for (size_t at = log.find(reply); at != std::string::npos;
       at = log.find(reply, at + 1))
    scores.push_back(number(log.substr(at + reply.size(), 20)));
  return scores;
}

// The lines "name: value" of a parameter file.
std::map<std::string, double> parameterValues(const std::string& text) {
  std::map<std::string, double> values;
  for (const std::string& line : splitLines(text)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      values[line.substr(0, colon)] = number(line.substr(colon + 2));
  }
  return values;
}

// The largest difference of any column but the time between two runs of
// one table, rows 1 on; a value on one side only counts as infinite.
double largestDifference(const Table& a, const Table& b) {
  double largest = 0;
  for (const std::string& name : a.names) {
    if (name == "time") continue;
    const std::vector<double>& x = a.columns.at(name);
    const std::vector<double>& y = b.columns.at(name);
    for (size_t row = 1; row < a.rows && row < b.rows; ++row) {
      if (std::isnan(x[row]) && std::isnan(y[row])) continue;
      const double d = std::fabs(x[row] - y[row]);
      largest = std::isnan(d) ? INFINITY : std::max(largest, d);
    }
  }
  return largest;
}

// A normal error model worked out by hand: the transform of both values,
// the spread of a compartment at a modelled value, and the Jacobian term
// of a measured value.
struct NormalErrorsByHand {
  std::function<double(double)> transform;
  std::function<double(const std::string&, double)> spread;
  std::function<double(double)> jacobian;
};

// Its negative log-likelihood over a run of the example's four comparisons:
// the rows from 1 on where both values are numbers.
double scoreByHand(const Table& run, const NormalErrorsByHand& errors) {
  double score = 0;
  for (const std::string c : {"Pw", "Mw", "Ps", "Ms"}) {
    const std::vector<double>& measured = run.columns.at(c + "_obs");
    const std::vector<double>& modelled = run.columns.at(c);
    for (size_t row = 1; row < run.rows; ++row) {
      const double y = measured[row];
      const double m = modelled[row];
      if (std::isnan(y) || std::isnan(m)) continue;
      const double s = errors.spread(c, m);
      const double z = (errors.transform(y) - errors.transform(m)) / s;
      score += 0.5 * std::log(2 * M_PI) + std::log(s) + 0.5 * z * z +
               errors.jacobian(y);
    }
  }
  return score;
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
    guide = readFile(QOV_GUIDE);
    session = sessionBlock(guide);
    ASSERT_FALSE(session.empty()) << "no worked session in " << QOV_GUIDE;
    study = dir.path() + "/pond/";
  }

  // Runs the script under bash with set -e, as the session's reader does.
  void run(const std::string& script) {
    dir.write("session.sh", "set -e\n" + script);
    const std::string root = dir.file("qov");
    const std::string command = "cd '" + dir.path() + "' && QOV='" + root +
                                "' PATH='" + root + "/build':\"$PATH\" " +
                                "bash session.sh > session.log 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << dir.read("session.log");
  }

  std::string read(const std::string& name) const {
    return readFile(study + name);
  }

  ScratchDir dir;
  std::string guide;
  std::string session;
  std::string study;
};

TEST_F(GuideSession, EveryCommandRunsAndItsFilesHoldWhatTheGuideSays) {
  ASSERT_NO_FATAL_FAILURE(run(session));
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

// The study blocks after the session, with the small numbers their markers
// give; what each block claims is checked on its files.
TEST_F(GuideSession, StudyBlocksRunAfterTheSessionAndGiveWhatTheGuideSays) {
  size_t blocks = 0;
  const std::string studyScript = studyBlocks(guide, &blocks);
  ASSERT_EQ(blocks, 18u) << "study blocks in " << QOV_GUIDE;
  ASSERT_NO_FATAL_FAILURE(run(session + studyScript));
  const std::string log = dir.read("session.log");

  // A NaN row on top of the table scores the first day-0 vessel too: 98
  // against the initial 97.85 (sigma 3), and zeros against zeros for the
  // metabolite in water (sigma 3) and both in the sediment (sigma 2).
  const std::vector<double> scores = evalScores(log);
  ASSERT_GE(scores.size(), 5u) << log;
  const double firstVessel = std::log(2 * M_PI * 9) + 0.5 * 0.05 * 0.05 +
                             std::log(2 * M_PI * 4);
  EXPECT_NEAR(scores[4], scores[0] + firstVessel, 2e-4);

  // The layout's own values, written by DO_BEST_SERIES from an empty file.
  std::map<std::string, double> layoutValues =
      parameterValues(read("layout_A.txt"));
  EXPECT_EQ(layoutValues.size(), 9u);
  EXPECT_EQ(layoutValues["kwpm"], 0.3);
  EXPECT_EQ(layoutValues["Koc"], 100.0);
  EXPECT_EQ(layoutValues["D_m"], 0.02);

  // The session's fit of A at several accuracies: Pw on day 105 and the
  // largest differences from the run at 1e-10 as the guide gives them, the
  // differences worked out here from the runs' tables; 1e-11 still runs,
  // 1e-12 fails on its first step with the minimal-step warning.
  const auto accuracy = tabLines(read("accuracy.txt"));
  ASSERT_EQ(accuracy.size(), 8u);
  const Table exact = parseTable(read("acc_1e-10.txt"));
  const Table exactGrid = parseTable(read("acc_grid_1e-10.txt"));
  ASSERT_EQ(exact.rows, 12u);
  ASSERT_EQ(exactGrid.rows, 5252u);
  EXPECT_NEAR(exact.columns.at("Pw")[11], 1.5045e-9, 1e-13);
  const struct {
    const char* accuracy;
    double pw105, onTable, onGrid;  // as the guide rounds them; 0: not given
  } accuracyRows[] = {{"0.01", 1.6e-4, 0, 0},
                      {"0.001", 4.1e-6, 5.4e-4, 0.027},
                      {"0.0001", -2.2e-6, 0, 0},
                      {"1e-06", 1.6e-8, 7e-7, 4.7e-5},
                      {"1e-11", 0, 0, 0}};
  for (size_t i = 0; i < std::size(accuracyRows); ++i) {
    const auto& c = accuracyRows[i];
    const std::vector<std::string>& line = accuracy[i + 2];
    ASSERT_EQ(line.size(), 4u) << c.accuracy;
    EXPECT_EQ(line[0], c.accuracy);
    const double tolerance = number(c.accuracy);
    const double onTable = largestDifference(
        exact, parseTable(read(std::string("acc_") + c.accuracy + ".txt")));
    const double onGrid = largestDifference(
        exactGrid,
        parseTable(read(std::string("acc_grid_") + c.accuracy + ".txt")));
    EXPECT_NEAR(number(line[2]), onTable, 0.05 * onTable + 1e-12);
    EXPECT_NEAR(number(line[3]), onGrid, 0.05 * onGrid + 1e-12);
    if (tolerance >= 1e-6) {  // about it on the table, 10 to 70 times on the grid
      EXPECT_LE(onTable, 2 * tolerance) << c.accuracy;
      EXPECT_GE(onGrid, 9 * tolerance) << c.accuracy;
      EXPECT_LE(onGrid, 75 * tolerance) << c.accuracy;
    }
    if (c.pw105 != 0) {
      EXPECT_NEAR(number(line[1]), c.pw105, 0.05 * std::fabs(c.pw105));
    }
    if (c.onTable != 0) {
      EXPECT_NEAR(onTable, c.onTable, 0.05 * c.onTable);
    }
    if (c.onGrid != 0) {
      EXPECT_NEAR(onGrid, c.onGrid, 0.05 * c.onGrid);
    }
  }
  EXPECT_EQ(accuracy[7], (std::vector<std::string>{"1e-12", "failed"}));
  const std::string tooTight = read("acc_1e-12.log");
  EXPECT_NE(tooTight.find("[Warning]: Numerical stability could not be "
                          "achieved with the minimal stepsize of "
                          "6.944444e-04."),
            std::string::npos)
      << tooTight;
  EXPECT_NE(tooTight.find("row: #2"), std::string::npos) << tooTight;

  // B's depth follows the integrator's time: a row on every day changes
  // nothing, a table shifted by 7 days does; A ignores the time.
  const auto timePs = tabLines(read("time_Ps.txt"));
  ASSERT_EQ(timePs.size(), 6u);
  const struct {
    const char* type;
    const char* table;
    double ps;  // as the guide rounds it
    double tolerance;
  } timeRows[] = {{"A", "uba2014_pond", 8.63592, 5e-6},
                  {"A", "pond_daily", 8.63592, 5e-6},
                  {"A", "pond_day7", 8.63592, 5e-6},
                  {"B", "uba2014_pond", 0.144310, 5e-7},
                  {"B", "pond_daily", 0.144310, 5e-7},
                  {"B", "pond_day7", 0.129827, 5e-7}};
  for (size_t i = 0; i < std::size(timeRows); ++i) {
    const auto& c = timeRows[i];
    ASSERT_EQ(timePs[i].size(), 3u) << i;
    EXPECT_EQ(timePs[i][0], c.type);
    EXPECT_EQ(timePs[i][1], c.table);
    EXPECT_NEAR(number(timePs[i][2]), c.ps, c.tolerance) << c.type << c.table;
  }
  EXPECT_NEAR(number(timePs[0][2]), number(timePs[1][2]), 1e-6);
  EXPECT_NEAR(number(timePs[0][2]), number(timePs[2][2]), 1e-6);
  EXPECT_NEAR(number(timePs[3][2]), number(timePs[4][2]), 1e-6);
  EXPECT_GT(number(timePs[3][2]) - number(timePs[5][2]), 0.01);

  // The second metabolite lumped with the first: sums worked out by hand
  // from the example table, "NaN" where a part is missing, the other
  // columns as they were.
  const std::vector<std::string> lumped = splitLines(read("pond_lumped.txt"));
  ASSERT_EQ(lumped.size(), 13u);
  const struct {
    size_t line;
    const char* text;
  } lumpedLines[] = {
      {0, "time\tPw_obs\tPs_obs\tMw_obs\tMs_obs\tM1w_obs\tM1s_obs\tPtot_obs"},
      {3, "2\t60.5\t11.9\t14.9\t6.9\t3\t0.6\t72.4"},
      {8, "21\tNaN\t5.2\t28.2\t19.7\t3\t2.1\t5.2"},
      {9, "55\tNaN\t1\tNaN\t3.1\t5.8\t0.6\t1"},
  };
  for (const auto& c : lumpedLines) EXPECT_EQ(lumped[c.line], c.text);
  EXPECT_EQ(splitLines(read("fitted_lumped_A.txt")).size(), 9u);

  // Sums that read a missing part as not detected (0): the table's own
  // Ptot_obs is such a sum of Pw_obs and Ps_obs on all 12 rows, the strict
  // sum on 7 of them.
  const Table pond = parseTable(read("uba2014_pond.txt"));
  ASSERT_EQ(pond.rows, 12u);
  size_t strictSums = 0;
  size_t zeroSums = 0;
  for (size_t row = 0; row < pond.rows; ++row) {
    const double pw = pond.columns.at("Pw_obs")[row];
    const double ps = pond.columns.at("Ps_obs")[row];
    const double ptot = pond.columns.at("Ptot_obs")[row];
    if (!std::isnan(pw) && std::fabs(pw + ps - ptot) < 1e-9) ++strictSums;
    if (std::fabs((std::isnan(pw) ? 0 : pw) + ps - ptot) < 1e-9) ++zeroSums;
  }
  EXPECT_EQ(strictSums, 7u);
  EXPECT_EQ(zeroSums, 12u);
  EXPECT_NE(log.find("Ptot_obs = Pw_obs + Ps_obs, missing as 0: 12 of 12 "
                     "rows\n"),
            std::string::npos);
  const std::vector<std::string> notDetected =
      splitLines(read("pond_not_detected.txt"));
  ASSERT_EQ(notDetected.size(), 13u);
  const struct {
    size_t line;
    const char* text;
  } notDetectedLines[] = {
      {0, "time\tPw_obs\tPs_obs\tMw_obs\tMs_obs\tM1w_obs\tM1s_obs\tPtot_obs"},
      {3, "2\t60.5\t11.9\t14.9\t6.9\t3\t0.6\t72.4"},
      {8, "21\tNaN\t5.2\t28.2\t19.7\t3\t2.1\t5.2"},
      {9, "55\tNaN\t1\t5.8\t3.1\t5.8\t0.6\t1"},
      {10, "55\tNaN\t0.9\t6.7\t3.5\t6.7\t0.4\t0.9"},
      {11, "105\tNaN\t0.3\t1.7\t1.1\t1.7\t0.1\t0.3"},
      {12, "105\tNaN\t0.5\t1.9\t1.5\t1.9\t0.3\t0.5"},
  };
  for (const auto& c : notDetectedLines)
    EXPECT_EQ(notDetected[c.line], c.text);

  // Many starts: two per type, scored and sorted, the best one kept.
  std::map<std::string, double> best;
  for (const std::string type : {"A", "B", "C", "D"}) {
    const auto lines = tabLines(read("scores_" + type + ".txt"));
    ASSERT_EQ(lines.size(), 2u) << type;
    ASSERT_EQ(lines[0].size(), 2u) << type;
    ASSERT_EQ(lines[1].size(), 2u) << type;
    EXPECT_LE(number(lines[0][1]), number(lines[1][1])) << type;
    EXPECT_LT(number(lines[1][1]), 1e300) << type;
    best[type] = number(lines[0][1]);
    EXPECT_NE(log.find(type + ": best "), std::string::npos) << type;
  }
  EXPECT_EQ(read("best_A.txt"), read(tabLines(read("scores_A.txt"))[0][0]));

  // The swarm's copy of the layout turns it on, and its fit is scored.
  EXPECT_NE(read("swarm_D.log").find("Particle Swarm Optimization"),
            std::string::npos);
  EXPECT_EQ(splitLines(read("swarm_fitted_D.txt")).size(), 10u);

  // D at dkaer = 0 scores as C's best fit: the nested block prints it.
  const std::string cBest = tabLines(read("scores_C.txt"))[0][1];
  EXPECT_NE(log.find("\n" + cBest + "\n"), std::string::npos) << cBest;

  // Two simplex runs stop while the score still falls, each CAL with one
  // warning that names its fitted file; the second goes on from the first,
  // and both write their files and complete.
  std::vector<double> shortScores;
  for (const char* fitted : {"short_A.txt", "short2_A.txt"}) {
    const std::string tail =
        "), more than tolerance=\"1e-07\": the score has not settled. Run "
        "CAL again from the fitted file \"" + std::string(fitted) +
        "\", or raise maxnumrounds in <nelder-mead>.\nResult: CAL "
        "completed.\n";
    const size_t end = log.find(tail);
    ASSERT_NE(end, std::string::npos) << fitted << "\n" << log;
    const size_t to = log.rfind(" (to ", end);
    const size_t start = log.rfind(
        "\n[Warning]: CAL stopped at maxnumrounds=\"2\" Nelder-Mead runs "
        "while its last run still improved the score by ",
        to);
    ASSERT_NE(start, std::string::npos) << fitted;
    EXPECT_EQ(log.find('\n', start + 1), end + tail.find('\n')) << fitted;
    shortScores.push_back(number(log.substr(to + 5)));
    EXPECT_EQ(splitLines(read(fitted)).size(), 9u) << fitted;
  }
  EXPECT_LT(shortScores[1], shortScores[0]);

  // Information criteria: 35 scored measurements (Pw 6, Mw 7, Ps 11 and
  // Ms 11 from the second row on), k the fitted values of each type.
  const auto ic = tabLines(read("ic.txt"));
  ASSERT_EQ(ic.size(), 5u);
  const double n = 35;
  for (size_t row = 1; row < ic.size(); ++row) {
    ASSERT_EQ(ic[row].size(), 6u) << row;
    const double score = number(ic[row][1]);
    const double k = row == 4 ? 10 : 9;
    EXPECT_EQ(number(ic[row][2]), k) << ic[row][0];
    const double aic = 2 * score + 2 * k;
    EXPECT_NEAR(number(ic[row][3]), aic, 0.006) << ic[row][0];
    EXPECT_NEAR(number(ic[row][4]), aic + 2 * k * (k + 1) / (n - k - 1), 0.006);
    EXPECT_NEAR(number(ic[row][5]), 2 * score + k * std::log(n), 0.006);
  }

  // Log-normal errors: the error parameters carry the bracket form in the
  // parameter file and the underscore form in the sample; the band of Pw
  // stays above -lambda_2.
  EXPECT_NE(read("fitted_ln_A.txt").find("sigma[Pw]: "), std::string::npos);
  const std::string header = splitLines(read("sample_ln_A.txt"))[0];
  EXPECT_NE(header.find("\tsigma_Pw_\t"), std::string::npos) << header;
  const auto band = numberLines(read("band_ln_Pw.txt"));
  ASSERT_EQ(band.size(), 11u);
  for (const auto& line : band) {
    ASSERT_EQ(line.size(), 4u);
    EXPECT_GE(line[2], -0.5);
    EXPECT_LE(line[2], line[3]);
  }

  // Three error models fitted without priors from the session's fit: the
  // scores and sigmas the guide gives, AIC = 2 score + 2k, and each score
  // worked out by hand from a run of its fit.
  const auto errors = tabLines(read("errors.txt"));
  ASSERT_EQ(errors.size(), 4u);
  const std::map<std::string, double> sep =
      parameterValues(read("err_np_sep.txt"));
  const std::map<std::string, double> ln =
      parameterValues(read("err_np_ln.txt"));
  const std::map<std::string, double> fixedSigma = {
      {"Pw", 3}, {"Mw", 3}, {"Ps", 2}, {"Ms", 2}};
  const auto same = [](double x) { return x; };
  const auto none = [](double) { return 0.0; };
  const auto logOf = [](double x) { return std::log(x + 0.5); };
  const struct {
    const char* name;
    double score, aic;  // as the guide gives them
    double k;
    NormalErrorsByHand byHand;
  } errorRows[] = {
      {"noprior", 92.7813, 203.56, 9,
       {same, [&](const std::string& c, double) { return fixedSigma.at(c); },
        none}},
      {"np_ln", 77.5785, 181.16, 13,
       {logOf,
        [&](const std::string& c, double) {
          return ln.at("sigma[" + c + "]");
        },
        logOf}},
      {"np_sep", 78.4214, 190.84, 17,
       {same,
        [&](const std::string& c, double m) {
          return sep.at("sigma_0[" + c + "]") +
                 sep.at("sigma_1[" + c + "]") * std::max(m, 0.0);
        },
        none}},
  };
  for (size_t i = 0; i < std::size(errorRows); ++i) {
    const auto& c = errorRows[i];
    const std::vector<std::string>& line = errors[i + 1];
    ASSERT_EQ(line.size(), 4u) << c.name;
    EXPECT_EQ(line[0], c.name);
    const double score = number(line[1]);
    EXPECT_EQ(number(line[2]), c.k) << c.name;
    EXPECT_NEAR(number(line[3]), 2 * score + 2 * c.k, 0.006) << c.name;
    EXPECT_NEAR(score, c.score, 0.05) << c.name;
    EXPECT_NEAR(number(line[3]), c.aic, 0.1) << c.name;
    const Table run =
        parseTable(read(std::string("err_run_") + c.name + ".txt"));
    EXPECT_NEAR(scoreByHand(run, c.byHand), score, 2e-3) << c.name;
  }
  const struct {
    const char* name;
    double value, tolerance;  // as the guide rounds it
  } sigmas[] = {{"sigma_1[Ps]", 0.31, 0.005},   {"sigma_1[Mw]", 0.30, 0.005},
                {"sigma_1[Pw]", 0.0026, 5e-5},  {"sigma_1[Ms]", 0.0013, 5e-5},
                {"sigma_0[Pw]", 4.1, 0.05},     {"sigma_0[Ms]", 1.4, 0.05},
                {"sigma_0[Mw]", 0.10, 0.005}};
  for (const auto& c : sigmas)
    EXPECT_NEAR(sep.at(c.name), c.value, c.tolerance) << c.name;
  // The log-normal fit buys its score with a wide spread for Ps: about
  // three times the measured amounts on days 2 and 8 (rows 2 to 5).
  EXPECT_NEAR(ln.at("sigma[Ps]"), 0.76, 0.005);
  const Table lnRun = parseTable(read("err_run_np_ln.txt"));
  for (size_t row = 2; row <= 5; ++row) {
    const double ratio =
        lnRun.columns.at("Ps")[row] / lnRun.columns.at("Ps_obs")[row];
    EXPECT_GT(ratio, 2.5) << row;
    EXPECT_LT(ratio, 3.5) << row;
  }

  // Four chains of 300 rows, 200 of them after the burn-in.
  for (const char* chain : {"chain1", "chain2", "chain3", "chain4"}) {
    const Table sample =
        parseTable(read(std::string(chain) + "/sample.txt"));
    ASSERT_EQ(sample.rows, 300u) << chain;
    double after = 0;
    for (double flag : sample.columns.at("burn_in")) after += flag;
    EXPECT_EQ(after, 200.0) << chain;
  }

  // DT50 and DT90 at the best fit: at those times the simulated amount,
  // read off the grid run, is half and a tenth of the amount at day 0.
  // Ptot is Pw + Ps on every row, so it falls later than Pw.
  const Table grid = parseTable(read("dt_best.txt"));
  ASSERT_EQ(grid.rows, 5252u);
  const std::vector<double>& time = grid.columns.at("time");
  const std::vector<double>& pw = grid.columns.at("Pw");
  const std::vector<double>& ps = grid.columns.at("Ps");
  const std::vector<double>& ptot = grid.columns.at("Ptot");
  for (size_t row = 1; row < grid.rows; ++row)
    ASSERT_NEAR(ptot[row], pw[row] + ps[row], 1e-6 * ptot[row] + 1e-9);
  const auto amountAt = [&](const std::vector<double>& column, double t) {
    size_t row = 2;
    while (row + 1 < grid.rows && time[row] < t) ++row;
    const double f = (t - time[row - 1]) / (time[row] - time[row - 1]);
    return column[row - 1] + f * (column[row] - column[row - 1]);
  };
  const auto dt = tabLines(read("dt.txt"));
  ASSERT_EQ(dt.size(), 5u);
  const std::map<std::string, const std::vector<double>*> columns = {
      {"Pw", &pw}, {"Ptot", &ptot}};
  for (size_t row = 1; row < dt.size(); ++row) {
    ASSERT_EQ(dt[row].size(), 6u) << row;
    const std::vector<double>& column = *columns.at(dt[row][0]);
    const double fraction = dt[row][1] == "DT50" ? 0.5 : 0.1;
    const double at = number(dt[row][2]);
    EXPECT_NEAR(amountAt(column, at), fraction * column[1], 1e-3)
        << dt[row][0] << " " << dt[row][1];
    EXPECT_LE(number(dt[row][4]), number(dt[row][3])) << row;
    EXPECT_LE(number(dt[row][3]), number(dt[row][5])) << row;
  }
  EXPECT_LT(number(dt[1][2]), number(dt[3][2]));  // DT50: Pw before Ptot
  const auto series = splitLines(read("dt_Ptot.txt"));
  EXPECT_EQ(series.size(), 50u);
  for (const std::string& line : series)
    EXPECT_EQ(numberLines(line)[0].size(), 5252u);

  // The log-normal fit without its four error parameters: A's nine
  // parameters, which run on the DT grid.
  const std::string modelFit = read("model_ln_A.txt");
  EXPECT_EQ(splitLines(modelFit).size(), 9u) << modelFit;
  EXPECT_EQ(modelFit.find("sigma"), std::string::npos) << modelFit;
  EXPECT_EQ(parseTable(read("dt_ln_best.txt")).rows, 5252u);

  // A start file writes the parameters with a domain as name[domain], and
  // the layout scores it.
  const std::string start = read("start_ln.txt");
  for (const char* name : {"sigma[Pw]: ", "sigma[Mw]: ", "sigma[Ps]: ",
                           "sigma[Ms]: "})
    EXPECT_NE(start.find(name), std::string::npos) << name << "\n" << start;
  EXPECT_EQ(start.find("\nsigma:"), std::string::npos) << start;
  ASSERT_GE(scores.size(), 6u);
  EXPECT_LT(scores.back(), 1e300);

  // The metabolite at the best fit: its maximum at tmax, half of it DT50
  // and a tenth of it DT90 after that, read off the grid run.
  const Table metabolite = parseTable(read("dtm_best.txt"));
  ASSERT_EQ(metabolite.rows, 5252u);
  const std::vector<double>& mtot = metabolite.columns.at("Mtot");
  const std::vector<double>& mw = metabolite.columns.at("Mw");
  const std::vector<double>& ms = metabolite.columns.at("Ms");
  for (size_t row = 1; row < metabolite.rows; ++row)
    ASSERT_NEAR(mtot[row], mw[row] + ms[row], 1e-6 * mtot[row] + 1e-9);
  const auto dtm = tabLines(read("dtm.txt"));
  ASSERT_EQ(dtm.size(), 5u);
  for (size_t row = 1; row < dtm.size(); ++row) {
    ASSERT_EQ(dtm[row].size(), 5u) << row;
    EXPECT_LE(number(dtm[row][3]), number(dtm[row][2])) << row;
    EXPECT_LE(number(dtm[row][2]), number(dtm[row][4])) << row;
  }
  const double tmax = number(dtm[1][1]);
  const double peak = number(dtm[2][1]);
  EXPECT_NEAR(peak, *std::max_element(mtot.begin(), mtot.end()), 1e-6);
  EXPECT_NEAR(amountAt(mtot, tmax), peak, 1e-6);
  EXPECT_NEAR(amountAt(mtot, tmax + number(dtm[3][1])), 0.5 * peak, 1e-3);
  EXPECT_NEAR(amountAt(mtot, tmax + number(dtm[4][1])), 0.1 * peak, 1e-3);
}

}  // namespace
