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
#include <regex>
#include <set>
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
std::vector<std::string> studyBlocks(const std::string& guide) {
  std::vector<std::string> blocks;
  for (size_t at = guide.find(kStudyMarker); at != std::string::npos;
       at = guide.find(kStudyMarker, at + 1)) {
    const std::map<std::string, std::string> numbers =
        testNumbers(guide.substr(at, guide.find("-->", at) - at));
    std::string block;
    for (std::string line : splitLines(shellBlockAfter(guide, at))) {
      for (const auto& number : numbers)
        if (line.rfind(number.first + "=", 0) == 0)
          line = number.first + "=" + number.second;
      block += line + "\n";
    }
    blocks.push_back(block);
  }
  return blocks;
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

// True when value, rounded to as many decimals as the guide's figure has,
// is that figure.
bool roundsTo(double value, const std::string& figure) {
  const size_t point = figure.find('.');
  const int decimals = point == std::string::npos
                           ? 0
                           : static_cast<int>(figure.size() - point - 1);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return figure == text;
}

// The number after the first occurrence of label in text; NaN without it.
double numberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return number(text.substr(at + label.size(), 32));
}

// DT50 and DT90 of a column of a run on the DT grid, worked out here: the
// first times at which it falls to half and a tenth of its amount on the
// second row, between two rows of the grid.
std::pair<double, double> halfAndTenthTimes(const Table& run,
                                            const std::string& name) {
  const std::vector<double>& time = run.columns.at("time");
  const std::vector<double>& x = run.columns.at(name);
  double half = std::nan(""), tenth = std::nan("");
  for (size_t row = 2; row < run.rows; ++row) {
    const auto crossing = [&](double level) {
      return time[row - 1] + (time[row] - time[row - 1]) *
                                 (x[row - 1] - level) / (x[row - 1] - x[row]);
    };
    if (std::isnan(half) && x[row] <= 0.5 * x[1]) half = crossing(0.5 * x[1]);
    if (x[row] <= 0.1 * x[1]) {
      tenth = crossing(0.1 * x[1]);
      break;
    }
  }
  return {half, tenth};
}

// The limits of a layout's parameters, keyed name or name[domain].
std::map<std::string, std::pair<double, double>> layoutLimits(
    const std::string& layout) {
  std::map<std::string, std::pair<double, double>> limits;
  const std::regex attribute("(\\w+)=\"([^\"]*)\"");
  for (const std::string& line : splitLines(layout)) {
    if (line.find("<parameter ") == std::string::npos ||
        line.find(" min=") == std::string::npos)
      continue;
    std::map<std::string, std::string> a;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), attribute);
         it != std::sregex_iterator(); ++it)
      a[(*it)[1]] = (*it)[2];
    const std::string key =
        a["name"] + (a.count("domain") ? "[" + a["domain"] + "]" : "");
    limits[key] = {number(a["min"]), number(a["max"])};
  }
  return limits;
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

  // The prior of kwpm at 0.3 as the difference of two EVALs, against the
  // density of the value itself, worked out here.
  void checkLogNormalPrior(const std::string& log) const {
    const double m = 0.1, s = 0.2, x = 0.3;
    const double v = std::log(1 + (s / m) * (s / m));
    const double mu = std::log(m) - v / 2;
    const double minusLogDensity = std::log(x) + 0.5 * std::log(2 * M_PI * v) +
                                   (std::log(x) - mu) * (std::log(x) - mu) / (2 * v);
    EXPECT_TRUE(roundsTo(minusLogDensity, "1.078"));
    // The density of ln x, as the guide compares it.
    EXPECT_TRUE(roundsTo(minusLogDensity - std::log(x), "2.282"));
    EXPECT_NEAR(numberAfter(log, "the prior of kwpm adds "), minusLogDensity,
                1.5e-3)
        << log;
    EXPECT_NEAR(numberAfter(log, "; -ln f(0.3) = "), minusLogDensity, 5e-4);
  }

  // The series each error model writes, on the example's table: their
  // files and lengths, BIAS's last value, the rows the first values belong
  // to, and the bands made from BIAS and the Oscillator.
  void checkSeriesShapes(const Table& pond) const {
    const size_t rows = pond.rows;
    const struct {
      const char* method;
      std::vector<std::string> prefixes;
      size_t values;
    } expected[] = {
        {"Normal", {"Y_", "YE_", "Ytr_", "YEtr_"}, rows - 1},
        {"Quantile", {"Y_"}, rows - 1},
        {"Quantile", {"Q_", "QE_"}, 3},  // 2.5, 50 and 97.5 %
        {"QuantileNormal", {"Y_", "Ytr_"}, rows - 1},
        {"QuantileNormal", {"Q_", "Qtr_", "QE_", "QEtr_"}, 3},
        {"IDAR", {"Y_", "YB_", "Ytr_", "YBtr_", "I_"}, rows - 1},
        {"ARSEP", {"Y_", "YB_", "Ytr_", "YBtr_", "I_"}, rows - 1},
        {"BIAS", {"Y_", "Ytr_", "YB_", "YBtr_", "YBE_", "YBEtr_", "I_"}, rows},
        {"Oscillator", {"Y_", "YP_"}, rows},
    };
    std::map<std::string, std::string> shapes;
    for (const auto& line : tabLines(read("series_shapes.txt")))
      if (line.size() == 2) shapes[line[0]] = line[1];
    size_t files = 0;
    for (const auto& c : expected) {
      for (const std::string& prefix : c.prefixes) {
        const std::string file = std::string("series_") + c.method +
                                 "/series_" + prefix + "Pw.txt";
        ++files;
        ASSERT_EQ(shapes.count(file), 1u) << file;
        EXPECT_EQ(shapes[file], std::to_string(c.values)) << file;
        const auto lines = numberLines(read(file));
        EXPECT_EQ(lines.size(), 5u) << file;  // 1500 rows / 5 rounds
        for (const auto& line : lines) {
          ASSERT_EQ(line.size(), c.values) << file;
          if (c.method == std::string("BIAS")) {
            EXPECT_EQ(line.back(), 0.0) << file;
          }
        }
      }
    }
    EXPECT_EQ(shapes.size(), files);  // none for NS
    // DO_SERIES keeps the measurements: row 1's is the first value, row 0's
    // too for the Oscillator.
    const std::vector<double>& pw = pond.columns.at("Pw_obs");
    for (const char* file : {"series_Normal/series_YE_Pw.txt",
                             "series_BIAS/series_YBE_Pw.txt",
                             "series_ARSEP/series_YB_Pw.txt"})
      EXPECT_NEAR(numberLines(read(file))[0][0], pw[1], 1e-5) << file;
    const auto oscillator = numberLines(read("series_Oscillator/series_YP_Pw.txt"));
    EXPECT_NEAR(oscillator[0][0], pw[0], 1e-5);
    EXPECT_NEAR(oscillator[0][1], pw[1], 1e-5);
    // BIAS's best-point files: a value per line, the last of them 0.
    for (const char* prefix : {"Y_", "YB_", "YBE_", "I_"}) {
      const auto lines = numberLines(
          read(std::string("series_BIAS/") + prefix + "Pw_best.txt"));
      ASSERT_EQ(lines.size(), rows) << prefix;
      EXPECT_EQ(lines.back(), std::vector<double>{0.0}) << prefix;
    }
    // The bands cut to rows 1 to 11: the days of those rows, and on the
    // measured ones the measurement in every line.
    for (const char* band : {"band_bias_Pw.txt", "band_osc_Pw.txt"}) {
      const auto lines = numberLines(read(band));
      ASSERT_EQ(lines.size(), rows - 1) << band;
      for (size_t row = 1; row < rows; ++row) {
        const std::vector<double>& line = lines[row - 1];
        ASSERT_EQ(line.size(), 4u) << band;
        EXPECT_EQ(line[0], pond.columns.at("time")[row]) << band;
        if (row <= 6) {  // the leading run of measured rows
          for (size_t k = 1; k < 4; ++k)
            EXPECT_NEAR(line[k], pw[row], 1e-5) << band << " row " << row;
        }
      }
    }
  }

  // The line of each type's many starts: the refined best no worse than the
  // best start, and the starts within 0.01 of it counted from the scores.
  void checkManyStarts(const std::string& log,
                       std::map<std::string, std::string>* best) const {
    const std::regex line(
        "\n([ABCD]): best ([^ ]+) \\(best start ([^ ]+)\\), reached by "
        "([0-9]+) of ([0-9]+) starts(?=\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
         it != std::sregex_iterator(); ++it) {
      const std::string type = (*it)[1];
      (*best)[type] = (*it)[2];
      const auto scores = tabLines(read("scores_" + type + ".txt"));
      ASSERT_EQ(scores.size(), 2u) << type;
      EXPECT_EQ((*it)[3].str(), scores[0][1]) << type;
      const double refined = number((*it)[2]);
      EXPECT_LE(refined, number(scores[0][1]) + 1e-4) << type;
      size_t near = 0;
      for (const auto& score : scores) near += number(score[1]) < refined + 0.01;
      EXPECT_EQ(number((*it)[4]), near) << type;
      EXPECT_EQ((*it)[5].str(), "2") << type;
      // Refined until a CAL wrote back its start: no warning at its end.
      const auto record = tabLines(read("best_" + type + ".txt.scores"));
      ASSERT_FALSE(record.empty()) << type;
      EXPECT_EQ(record.back(), (std::vector<std::string>{(*it)[2], "0"}))
          << type;
    }
    EXPECT_EQ(best->size(), 4u) << log;
  }

  // The line best_of prints per fit, worked out here from <name>.starts:
  // the first start's score (the random starts), the lowest and the start
  // it came from; a start from every other fit; the fit kept is that
  // start's settled file.
  void checkBestOf(const std::string& log,
                   const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      const auto starts = tabLines(read(name + ".starts"));
      ASSERT_GE(starts.size(), names.size()) << name;
      EXPECT_EQ(starts[0][0], "random starts") << name;
      std::set<std::string> from;
      size_t lowest = 0;
      for (size_t i = 0; i < starts.size(); ++i) {
        ASSERT_EQ(starts[i].size(), 2u) << name;
        from.insert(starts[i][0]);
        if (number(starts[i][1]) < number(starts[lowest][1])) lowest = i;
      }
      for (const std::string& other : names) {
        if (other != name) {
          EXPECT_EQ(from.count("from_" + other), 1u) << name;
        }
      }
      const std::string line = "\n" + name + ": random starts " + starts[0][1] +
                               ", all starts " + starts[lowest][1] + " (" +
                               starts[lowest][0] + ")\n";
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
      const std::string kept =
          lowest == 0 ? "random.txt" : starts[lowest][0] + ".txt";
      const std::string dir = "best_of_" + name + "/";
      EXPECT_EQ(read(dir + "best.txt"), read(dir + kept)) << name;
      // D's may be replaced by the nested start after it.
      if (name != "D") {
        EXPECT_EQ(read("best_" + name + ".txt"), read(dir + "best.txt"))
            << name;
      }
    }
  }

  // Per chain the block's line, worked out here from its sample: rows after
  // the burn-in, the mean scores of their halves, the lowest score, and the
  // acceptance over them.
  void checkChainLines(const std::string& log) const {
    for (const char* chain : {"chain1", "chain2", "chain3", "chain4"}) {
      const std::string name = std::string(chain) + "/sample.txt";
      const Table sample = parseTable(read(name));
      std::vector<double> scores, acceptance;
      for (size_t row = 0; row < sample.rows; ++row) {
        if (sample.columns.at("burn_in")[row] != 1) continue;
        scores.push_back(sample.columns.at("Evaluation")[row]);
        acceptance.push_back(sample.columns.at("acception")[row]);
      }
      ASSERT_FALSE(scores.empty()) << chain;
      const size_t half = scores.size() / 2;
      double first = 0, second = 0;
      for (size_t i = 0; i < scores.size(); ++i)
        (i < half ? first : second) += scores[i];
      char expected[256];
      std::snprintf(expected, sizeof expected,
                    "%s\t%zu rows\tscore %.2f, then %.2f, lowest %.2f\t"
                    "acceptance %d to %d %%, last %d %%\n",
                    name.c_str(), scores.size(), first / half,
                    second / (scores.size() - half),
                    *std::min_element(scores.begin(), scores.end()),
                    static_cast<int>(*std::min_element(acceptance.begin(),
                                                       acceptance.end())),
                    static_cast<int>(*std::max_element(acceptance.begin(),
                                                       acceptance.end())),
                    static_cast<int>(acceptance.back()));
      EXPECT_NE(log.find(expected), std::string::npos) << expected << log;
    }
    EXPECT_NE(log.find("\nbest fit: "), std::string::npos);
  }

  // One property changed at a time: D_p/Zwc as the fit and the layout give
  // it, the same in every variant; Koc held near 39; every endpoint, worked
  // out here from the grid runs, within 3 % of the layout's.
  void checkProperties() const {
    const auto lines = tabLines(read("properties.txt"));
    ASSERT_EQ(lines.size(), 5u);
    const char* const variants[] = {"focsed:2", "Zwc:12", "Zs:1", "focsed:4"};
    std::vector<std::vector<double>> endpoints;
    std::vector<double> dp;
    for (size_t i = 0; i < std::size(variants); ++i) {
      const std::vector<std::string>& line = lines[i + 1];
      ASSERT_EQ(line.size(), 8u) << i;
      EXPECT_EQ(line[0], variants[i]);
      std::string name = variants[i];
      name[name.find(':')] = '_';
      const std::map<std::string, double> fit =
          parameterValues(read("prop_fit_" + name + ".txt"));
      const double zwc = name == "Zwc_12" ? 12 : 6;
      dp.push_back(fit.at("D_p"));
      EXPECT_NEAR(number(line[2]), fit.at("D_p") / zwc, 5e-6) << name;
      EXPECT_TRUE(roundsTo(fit.at("D_p") / zwc, "0.0062")) << name;
      EXPECT_NEAR(number(line[3]), fit.at("Koc"), 0.05) << name;
      if (name.rfind("focsed", 0) == 0) {
        EXPECT_NEAR(fit.at("Koc"), 39.0, 1.2) << name;
      }
      const Table grid = parseTable(read("prop_grid_" + name + ".txt"));
      const auto pw = halfAndTenthTimes(grid, "Pw");
      const auto ptot = halfAndTenthTimes(grid, "Ptot");
      endpoints.push_back({pw.first, pw.second, ptot.first, ptot.second});
      for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(number(line[4 + k]), endpoints.back()[k], 1e-3) << name;
    }
    // The DT90 of Pw with a sediment of 1 cm moves most.
    double largest = 0;
    for (size_t i = 1; i < endpoints.size(); ++i)
      for (size_t k = 0; k < 4; ++k)
        largest = std::max(largest,
                           std::fabs(endpoints[i][k] / endpoints[0][k] - 1));
    EXPECT_LT(largest, 0.03);
    EXPECT_EQ(largest, std::fabs(endpoints[2][1] / endpoints[0][1] - 1));
    EXPECT_NEAR(dp[1] / dp[0], 2.0, 0.05);  // twice the depth
    EXPECT_TRUE(roundsTo(endpoints[0][1], "8.77"));
    EXPECT_TRUE(roundsTo(100 * (endpoints[2][1] / endpoints[0][1] - 1), "2.9"));
  }

  // Fitted values within 1 % of a limit, worked out here from the layouts'
  // limits: the lines of at_limit, and the values the guide names.
  void checkLimitsAndSpread(const std::string& log) const {
    const struct {
      const char* fit;
      const char* layout;
    } fits[] = {{"best_A.txt", "oecd_308_A.xml"},
                {"np_fitted_A.txt", "noprior_A.xml"},
                {"best_B.txt", "oecd_308_B.xml"},
                {"np_fitted_B.txt", "noprior_B.xml"},
                {"best_C.txt", "oecd_308_C.xml"},
                {"np_fitted_C.txt", "noprior_C.xml"},
                {"best_D.txt", "oecd_308_D.xml"},
                {"np_fitted_D.txt", "noprior_D.xml"},
                {"err_np_sep.txt", "np_sep_A.xml"}};
    std::map<std::string, std::set<std::string>> atLimit;
    for (const auto& f : fits) {
      const auto limits = layoutLimits(read(f.layout));
      for (const auto& value : parameterValues(read(f.fit))) {
        const auto it = limits.find(value.first);
        if (it == limits.end()) continue;
        const double lo = it->second.first, hi = it->second.second;
        const double x = value.second;
        const double at = lo > 0 ? std::log(x / lo) / std::log(hi / lo)
                                 : (x - lo) / (hi - lo);
        if (at < 0.01 || at > 0.99) {
          atLimit[f.fit].insert(value.first);
          char line[256];
          std::snprintf(line, sizeof line, "\n%s\t%s: %.4g within [", f.fit,
                        value.first.c_str(), x);
          EXPECT_NE(log.find(line), std::string::npos) << line;
        }
      }
    }
    EXPECT_EQ(atLimit.count("best_A.txt"), 0u);
    EXPECT_EQ(atLimit["err_np_sep.txt"],
              (std::set<std::string>{"Koc", "sigma_0[Mw]", "sigma_1[Ms]",
                                     "sigma_1[Pw]"}));
    EXPECT_TRUE(roundsTo(parameterValues(read("err_np_sep.txt")).at("Koc"),
                         "9746"));
    EXPECT_NEAR(parameterValues(read("best_D.txt")).at("dkaer"), 0.006,
                5e-4);
    EXPECT_LT(parameterValues(read("np_fitted_D.txt")).at("dkaer"), 0.02);
    EXPECT_GT(parameterValues(read("np_fitted_A.txt")).at("Koc"), 9999.0);
    EXPECT_EQ(atLimit["np_fitted_A.txt"].count("Koc"), 1u);
    // No endpoint of the best fit outside its sample's interval.
    EXPECT_EQ(log.find("outside: "), std::string::npos);
    for (const auto& line : tabLines(read("dt.txt"))) {
      if (line[0] == "column") continue;
      EXPECT_LE(number(line[4]), number(line[2])) << line[1];
      EXPECT_LE(number(line[2]), number(line[5])) << line[1];
    }
    // The parent's endpoints of every type with and without priors, worked
    // out here from the grid runs.
    const auto spread = tabLines(read("spread.txt"));
    ASSERT_EQ(spread.size(), 9u);
    double lowDt50 = 1e9, highDt50 = 0, lowDt90 = 1e9, highDt90 = 0;
    std::string lowest, highest;
    for (size_t i = 1; i < spread.size(); ++i) {
      const std::vector<std::string>& line = spread[i];
      ASSERT_EQ(line.size(), 6u) << i;
      const std::string fit =
          line[1] == "with" ? "best_" + line[0] : "np_fitted_" + line[0];
      const Table grid = parseTable(read("spread_" + fit + ".txt"));
      const auto pw = halfAndTenthTimes(grid, "Pw");
      const auto ptot = halfAndTenthTimes(grid, "Ptot");
      EXPECT_NEAR(number(line[2]), pw.first, 1e-3) << fit;
      EXPECT_NEAR(number(line[3]), pw.second, 1e-3) << fit;
      EXPECT_NEAR(number(line[4]), ptot.first, 1e-3) << fit;
      EXPECT_NEAR(number(line[5]), ptot.second, 1e-3) << fit;
      lowDt50 = std::min(lowDt50, pw.first);
      highDt50 = std::max(highDt50, pw.first);
      if (ptot.second < lowDt90) lowDt90 = ptot.second, lowest = fit;
      if (ptot.second > highDt90) highDt90 = ptot.second, highest = fit;
    }
    EXPECT_TRUE(roundsTo(lowDt50, "2.4")) << lowDt50;
    EXPECT_TRUE(roundsTo(highDt50, "2.6")) << highDt50;
    EXPECT_EQ(lowest, "np_fitted_A");
    EXPECT_TRUE(roundsTo(lowDt90, "12.2")) << lowDt90;
    EXPECT_TRUE(highest == "best_C" || highest == "best_D") << highest;
    EXPECT_TRUE(roundsTo(highDt90, "15.3")) << highDt90;
  }

  // The lab's codes, turned into a table for LOQ and one without: each
  // cell worked out here from the lab's, the values each table scores
  // counted here, and the figures of the fit without the codes.
  void checkLabCodes(const std::string& log) const {
    const std::vector<std::string> lab = splitLines(read("pond_lab.txt"));
    ASSERT_EQ(lab.size(), 13u);
    EXPECT_EQ(lab[1], "0\t98\tn.d.\tn.d.\tn.d.\tn.d.\tn.d.\t98");
    EXPECT_EQ(lab[9], "55\tn.d.\t1\tn.a.\t2.5\t5.8\t<LOQ\t1");
    EXPECT_EQ(lab[12], "105\tn.d.\t<LOQ\tn.a.\t1.2\t1.9\t<LOQ\t<LOQ");
    const auto labCells = tabLines(read("pond_lab.txt"));
    const auto censored = tabLines(read("pond_censored.txt"));
    const auto missing = tabLines(read("pond_missing.txt"));
    ASSERT_EQ(censored.size(), labCells.size());
    ASSERT_EQ(missing.size(), labCells.size());
    EXPECT_EQ(censored[0], labCells[0]);
    for (size_t row = 1; row < labCells.size(); ++row) {
      ASSERT_EQ(censored[row].size(), labCells[row].size());
      ASSERT_EQ(missing[row].size(), labCells[row].size());
      for (size_t c = 0; c < labCells[row].size(); ++c) {
        const std::string& cell = labCells[row][c];
        const bool small = cell == "n.d." || cell == "<LOQ";
        EXPECT_EQ(censored[row][c],
                  small ? "0" : cell == "n.a." ? "NaN" : cell);
        EXPECT_EQ(missing[row][c],
                  small || cell == "n.a." ? "NaN" : cell);
      }
    }
    for (const char* name : {"pond_censored", "pond_missing"}) {
      const Table table = parseTable(read(std::string(name) + ".txt"));
      size_t scored = 0, low = 0;
      for (const char* c : {"Pw_obs", "Mw_obs", "Ps_obs", "Ms_obs"})
        for (size_t row = 1; row < table.rows; ++row) {
          const double v = table.columns.at(c)[row];
          if (std::isnan(v)) continue;
          ++scored;
          low += v <= 1;
        }
      const std::string line = std::string(name) + ": " +
                               std::to_string(scored) + " values scored, " +
                               std::to_string(low) +
                               " of them at or below 1\n";
      EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_NE(log.find("pond_censored: 40 values scored, 13 of them"),
              std::string::npos);
    EXPECT_NE(log.find("pond_missing: 29 values scored, 2 of them"),
              std::string::npos);
    const auto full = parameterValues(read("err_np_sep.txt"));
    const auto without = parameterValues(read("lab_sep.txt"));
    EXPECT_TRUE(roundsTo(full.at("sigma_0[Mw]"), "0.10"));
    EXPECT_TRUE(roundsTo(without.at("sigma_0[Mw]"), "0.70"))
        << without.at("sigma_0[Mw]");
    EXPECT_TRUE(roundsTo(full.at("sigma_1[Ps]"), "0.31"));
    EXPECT_TRUE(roundsTo(without.at("sigma_1[Ps]"), "0.12"))
        << without.at("sigma_1[Ps]");
    EXPECT_FALSE(splitLines(read("lab_ln.txt")).empty());
    // Both error models on the table without the codes: AIC = 2 score + 2k.
    const auto compare = tabLines(read("lab_compare.txt"));
    ASSERT_EQ(compare.size(), 2u);
    const struct {
      const char* name;
      double k;
    } rows[] = {{"lab_ln_missing", 13}, {"lab_sep", 17}};
    for (size_t i = 0; i < std::size(rows); ++i) {
      ASSERT_EQ(compare[i].size(), 4u);
      EXPECT_EQ(compare[i][0], rows[i].name);
      EXPECT_EQ(number(compare[i][2]), rows[i].k);
      EXPECT_NEAR(number(compare[i][3]),
                  2 * number(compare[i][1]) + 2 * rows[i].k, 0.006);
    }
    EXPECT_EQ(compare[0][1], "76.8815");
    EXPECT_EQ(compare[0][3], "179.76");
    EXPECT_EQ(compare[1][1], "72.1365");
    EXPECT_EQ(compare[1][3], "178.27");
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
  // A window is 1000 chain steps, and a row five of them: ten windows.
  const std::string mcmcLog = read("mcmc_A.log");
  size_t windows = 0;
  for (size_t at = mcmcLog.find("*** Last 1000 rounds acception statistics: ");
       at != std::string::npos;
       at = mcmcLog.find("*** Last 1000 rounds acception statistics: ",
                         at + 1))
    ++windows;
  EXPECT_EQ(windows, 5u * sample.rows / 1000);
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

  const std::string sens = read("sens_Pw.txt");
  EXPECT_EQ(sens.rfind("LOCAL SENSITIVITY TEST for Pw\n", 0), 0u);
  // As the guide says: at the fit Pw lies below the accuracy by day 105,
  // rows 10 and 11 are left out, and the metabolite's rates rank near 0.
  EXPECT_NE(log.find("[Warning]: Relative sensitivity of Pw: the target is "
                     "below the solver's absolute accuracy 1e-06 in the base "
                     "run or a perturbed one at rows 0, 10-11,"),
            std::string::npos)
      << log;
  const std::vector<std::string> sensLines = splitLines(sens);
  for (const std::string& line : sensLines) {
    for (const char* idle : {"ksmc\t", "ksmn\t", "kwmc\t"}) {
      if (line.rfind(idle, 0) == 0 &&
          line.find('\t', 5) == std::string::npos) {
        EXPECT_LT(std::strtod(line.c_str() + line.find('\t'), nullptr), 0.01)
            << line;
      }
    }
  }
  ASSERT_GE(sensLines.size(), 2u);
  for (size_t back = 1; back <= 2; ++back) {
    const std::string& line = sensLines[sensLines.size() - back];
    EXPECT_EQ(line.rfind("105.000000\tNaN\t", 0), 0u) << line;
  }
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

  // Every k-th row after the burn-in, k = their number / 200 rounded down:
  // the 215 rows the session's comment gives.
  size_t afterBurnIn = 0;
  for (double flag : burnIn) afterBurnIn += flag > 0;
  const size_t step = std::max<size_t>(1, afterBurnIn / 200);
  const auto series = numberLines(read("series_YE_Pw.txt"));
  EXPECT_EQ(series.size(), (afterBurnIn + step - 1) / step);
  EXPECT_EQ(series.size(), 215u);
  EXPECT_NE(session.find("1500 / 200, rounded down), 215 rows"),
            std::string::npos);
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
  // Each block in a fresh shell of its own, as a reader may paste it: what
  // it needs from the blocks before comes from their files and the
  // functions file, not from the shell.
  const std::vector<std::string> blocks = studyBlocks(guide);
  ASSERT_EQ(blocks.size(), 27u) << "study blocks in " << QOV_GUIDE;
  std::string studyScript;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::string name = "block" + std::to_string(i) + ".sh";
    dir.write(name, "set -e\n" + blocks[i]);
    studyScript += "bash '" + dir.file(name) + "'\n";
  }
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

  checkLogNormalPrior(log);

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

  ASSERT_NO_FATAL_FAILURE(checkSeriesShapes(pond));

  // Many starts: two per type, scored and sorted, the best one refined.
  for (const std::string type : {"A", "B", "C", "D"}) {
    const auto lines = tabLines(read("scores_" + type + ".txt"));
    ASSERT_EQ(lines.size(), 2u) << type;
    ASSERT_EQ(lines[0].size(), 2u) << type;
    ASSERT_EQ(lines[1].size(), 2u) << type;
    EXPECT_LE(number(lines[0][1]), number(lines[1][1])) << type;
    EXPECT_LT(number(lines[1][1]), 1e300) << type;
  }
  std::map<std::string, std::string> best;
  ASSERT_NO_FATAL_FAILURE(checkManyStarts(log, &best));

  // Every fit also from the others' best fits and its chain's best: the
  // types with and without priors, and A's error models without them.
  ASSERT_NO_FATAL_FAILURE(checkBestOf(log, {"A", "B", "C", "D"}));
  ASSERT_NO_FATAL_FAILURE(checkBestOf(log, {"npA", "npB", "npC", "npD"}));
  ASSERT_NO_FATAL_FAILURE(
      checkBestOf(log, {"em_noprior", "em_np_ln", "em_np_sep"}));
  for (const std::string type : {"A", "B", "C", "D"})
    EXPECT_EQ(read("np_fitted_" + type + ".txt"),
              read("best_np" + type + ".txt"));
  // D reaches its optimum from C's fit, below C's best (its chain may
  // find a point lower still).
  EXPECT_NE(read("D.starts").find("from_C\t89.96"), std::string::npos);
  EXPECT_NE(log.find("\nC: random starts 90.31"), std::string::npos);
  // The error models at their best fits: the lowest score of their starts,
  // k their fitted values, AIC = 2 score + 2k.
  const auto errorsBest = tabLines(read("errors_best.txt"));
  ASSERT_EQ(errorsBest.size(), 4u);
  const struct {
    const char* name;
    double k;
  } errorModels[] = {{"noprior", 9}, {"np_ln", 13}, {"np_sep", 17}};
  for (size_t i = 0; i < std::size(errorModels); ++i) {
    const auto& c = errorModels[i];
    const std::vector<std::string>& line = errorsBest[i + 1];
    ASSERT_EQ(line.size(), 4u) << c.name;
    EXPECT_EQ(line[0], c.name);
    const double score = number(line[1]);
    EXPECT_EQ(number(line[2]), c.k) << c.name;
    EXPECT_NEAR(number(line[3]), 2 * score + 2 * c.k, 0.006) << c.name;
    double lowest = INFINITY;
    for (const auto& start :
         tabLines(read(std::string("em_") + c.name + ".starts")))
      lowest = std::min(lowest, number(start[1]));
    EXPECT_NEAR(score, lowest, 1e-4) << c.name;
  }
  // At their best fits sigma_0 + sigma_1 m has the smallest AIC, about 3
  // below the log-normal model.
  const double aicLn = number(errorsBest[2][3]), aicSep = number(errorsBest[3][3]);
  EXPECT_GT(aicLn - aicSep, 2.5);
  EXPECT_LT(aicLn - aicSep, 4.0);
  EXPECT_GT(number(errorsBest[1][3]), aicLn + 20);

  // The strongest correlation of the logarithms in the session's sample,
  // worked out here from its rows after the burn-in.
  {
    const Table sample = parseTable(read("sample_A.txt"));
    const std::vector<std::string> names = {"kwpm", "kspm", "kspn", "ksmn", "kwmc",
                                            "ksmc", "Koc",  "D_p",  "D_m"};
    std::map<std::string, std::vector<double>> logs;
    for (const std::string& name : names)
      for (size_t row = 0; row < sample.rows; ++row)
        if (sample.columns.at("burn_in")[row] == 1)
          logs[name].push_back(std::log(sample.columns.at(name)[row]));
    const auto correlation = [&](const std::string& a, const std::string& b) {
      const std::vector<double>& x = logs[a];
      const std::vector<double>& y = logs[b];
      double mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
      for (size_t r = 0; r < x.size(); ++r) mx += x[r] / x.size(), my += y[r] / y.size();
      for (size_t r = 0; r < x.size(); ++r) {
        sxy += (x[r] - mx) * (y[r] - my);
        sxx += (x[r] - mx) * (x[r] - mx);
        syy += (y[r] - my) * (y[r] - my);
      }
      return sxy / std::sqrt(sxx * syy);
    };
    double strongest = 0;
    std::string pair;
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t j = i + 1; j < names.size(); ++j) {
        const double c = correlation(names[i], names[j]);
        if (std::fabs(c) > std::fabs(strongest))
          strongest = c, pair = names[i] + "/" + names[j];
      }
    char line[128];
    std::snprintf(line, sizeof line, "\n%s\t%.2f\n", pair.c_str(), strongest);
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

  // SENS_REG of Pw: kwmc and ksmc, which do not act on the parent, near
  // 0.1 on every day with a variance.
  const std::regex noEffect(
      "\nday ([0-9.]+)\tkwmc ([0-9.]+)\tksmc ([0-9.]+)(?=\n)");
  std::vector<std::string> days;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), noEffect);
       it != std::sregex_iterator(); ++it) {
    days.push_back((*it)[1]);
    EXPECT_LT(number((*it)[2]), 0.3) << (*it)[0];
    EXPECT_LT(number((*it)[3]), 0.3) << (*it)[0];
  }
  EXPECT_EQ(days, (std::vector<std::string>{"2", "8", "21"}));

  // The swarm's copy of the layout turns it on, and its fit is scored.
  EXPECT_NE(read("swarm_D.log").find("Particle Swarm Optimization"),
            std::string::npos);
  EXPECT_EQ(splitLines(read("swarm_fitted_D.txt")).size(), 10u);

  // D at dkaer = 0 scores as C's best fit: the nested block prints it.
  ASSERT_EQ(best.count("C"), 1u);
  const std::string cBest = best.at("C");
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
  // C has the smallest AIC, D a lower score within 2 of it, A and B more
  // than 4 above it.
  const auto aicOf = [&](size_t row) { return number(ic[row][3]); };
  EXPECT_LT(number(ic[4][1]), number(ic[3][1]));
  EXPECT_LT(aicOf(4) - aicOf(3), 2.0);
  EXPECT_GT(aicOf(4), aicOf(3));
  EXPECT_GT(aicOf(1) - aicOf(3), 4.0);
  EXPECT_GT(aicOf(2) - aicOf(3), 4.0);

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
  // Its fitted sigma of Pw near 1: the water on day 8 (rows 4 and 5) missed
  // by a factor above 2, day 21 (row 6) fitted well.
  EXPECT_TRUE(roundsTo(parameterValues(read("fitted_ln_A.txt")).at("sigma[Pw]"),
                       "0.9"));
  const Table lnFit = parseTable(read("run_ln_A.txt"));
  const std::vector<double>& lnPw = lnFit.columns.at("Pw");
  const std::vector<double>& lnPwObs = lnFit.columns.at("Pw_obs");
  for (size_t row : {4, 5}) {
    EXPECT_TRUE(roundsTo(lnPw[row], "20")) << lnPw[row];
    EXPECT_GT(lnPw[row] / lnPwObs[row], 2.0) << row;
  }
  EXPECT_TRUE(roundsTo(lnPw[6], "1.62")) << lnPw[6];
  EXPECT_EQ(lnPwObs[6], 1.6);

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
      {"np_ln", 77.5778, 181.16, 13,
       {logOf,
        [&](const std::string& c, double) {
          return ln.at("sigma[" + c + "]");
        },
        logOf}},
      {"np_sep", 78.4144, 190.83, 17,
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
  // Each fit refined until a CAL wrote back its start, a line per CAL:
  // the sigma_0 + sigma_1 m fit warned once, at 78.4214, and five more CALs
  // took it to 78.4144, where a sixth left it; the log-normal fit's second
  // CAL ended where its first did, its third went on to 77.5778.
  const auto sepRecord = tabLines(read("err_np_sep.txt.scores"));
  ASSERT_EQ(sepRecord.size(), 7u);
  EXPECT_EQ(sepRecord[0], (std::vector<std::string>{"78.4214", "1"}));
  for (size_t i = 1; i < sepRecord.size(); ++i) {
    EXPECT_EQ(sepRecord[i][1], "0") << i;
    EXPECT_LT(number(sepRecord[i][0]), number(sepRecord[i - 1][0]) + 1e-9);
  }
  EXPECT_EQ(sepRecord[5][0], "78.4144");
  EXPECT_EQ(sepRecord[6][0], "78.4144");
  const auto lnRecord = tabLines(read("err_np_ln.txt.scores"));
  ASSERT_GE(lnRecord.size(), 3u);
  EXPECT_EQ(lnRecord[0], (std::vector<std::string>{"77.5785", "0"}));
  EXPECT_EQ(lnRecord[1], (std::vector<std::string>{"77.5785", "0"}));
  EXPECT_EQ(lnRecord[2], (std::vector<std::string>{"77.5778", "0"}));
  EXPECT_EQ(lnRecord.back()[0], "77.5778");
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

  ASSERT_NO_FATAL_FAILURE(checkChainLines(log));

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
  // Any layout on the grid: sigma_0 + sigma_1 m without its error
  // parameters, and its fit without their lines.
  EXPECT_EQ(read("dt_sep_A.xml").find("<parameter name=\"sigma"),
            std::string::npos);
  EXPECT_EQ(splitLines(read("model_sep_A.txt")).size(), 9u);
  EXPECT_EQ(parseTable(read("dt_sep_best.txt")).rows, 5252u);

  ASSERT_NO_FATAL_FAILURE(checkProperties());
  ASSERT_NO_FATAL_FAILURE(checkLimitsAndSpread(log));
  ASSERT_NO_FATAL_FAILURE(checkLabCodes(log));

  // A start file writes the parameters with a domain as name[domain], and
  // the layout scores it.
  const std::string start = read("start_ln.txt");
  for (const char* name : {"sigma[Pw]: ", "sigma[Mw]: ", "sigma[Ps]: ",
                           "sigma[Ms]: "})
    EXPECT_NE(start.find(name), std::string::npos) << name << "\n" << start;
  EXPECT_EQ(start.find("\nsigma:"), std::string::npos) << start;
  // In the layout's order, as the block's comment lists them.
  EXPECT_LT(start.find("sigma[Pw]: "), start.find("sigma[Mw]: "));
  EXPECT_LT(start.find("sigma[Mw]: "), start.find("sigma[Ps]: "));
  EXPECT_LT(start.find("sigma[Ps]: "), start.find("sigma[Ms]: "));
  EXPECT_NE(guide.find("# sigma[Pw], sigma[Mw], sigma[Ps], sigma[Ms]"),
            std::string::npos);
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
