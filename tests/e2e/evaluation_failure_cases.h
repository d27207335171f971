// Evaluations that fail, each on the water-sediment example changed a
// little, with the cause their failure reply must carry. Offline and over
// TCP the reply is the same: "<COMMAND> failed: <cause>".
#ifndef QOV_TESTS_E2E_EVALUATION_FAILURE_CASES_H_
#define QOV_TESTS_E2E_EVALUATION_FAILURE_CASES_H_

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

// The fields are applied by prepareEvaluationFailure in this order: the distributions and
// parameters, then the evaluation, the edits, the flat column and the files. They are listed
// positionally in evaluationFailureCases, so a new field must keep its place in every case there.
struct EvaluationFailureCase {
  const char* name;
  std::string distributions;  // lines put before <parameters>
  std::string parameters;     // lines put first into <parameters>
  // It is put before the first "  <solver" with nothing between, so it should end with its own
  // line end.
  std::string evaluation;     // replaces the <evaluation> block when given
  // Applied in order after the insertions and the evaluation, each to its first match only.
  std::vector<std::pair<std::string, std::string>> edits;  // from, to
  bool flatColumn;  // the data get a column flat_obs, 5 in every row
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::vector<std::string> command;                        // with arguments
  std::string cause;
};

// Gives gtest the case's name when it prints a parameter, instead of a dump of every field.
inline void PrintTo(const EvaluationFailureCase& c, std::ostream* out) {
  *out << c.name;
}

// One name for the layout that is copied, read back, rewritten and loaded by the test.
inline const char* evaluationFailureLayout() { return "oecd_308_A.xml"; }

// Copies the example into the directory with the case's changes.
inline void prepareEvaluationFailure(const ScratchDir& dir,
                                     const EvaluationFailureCase& c) {
  copyExample(dir, std::string(QOV_EXAMPLES_DIR) + "/water-sediment/",
              evaluationFailureLayout());
  std::string layout = dir.read(evaluationFailureLayout());
  // Two steps on one anchor: the distributions go before the tag, and the parameters then go right
  // after it. For example, "D\n" and "P\n" give "D\n  <parameters>\nP\n".
  replaceFirst(&layout, "  <parameters>\n",
               c.distributions + "  <parameters>\n");
  replaceFirst(&layout, "  <parameters>\n", "  <parameters>\n" + c.parameters);
  // An empty evaluation keeps the example's own block; otherwise the old block is removed and the
  // new one takes its place before the solver.
  if (!c.evaluation.empty()) {
    eraseBlock(&layout, "evaluation");
    replaceFirst(&layout, "  <solver", c.evaluation + "  <solver");
  }
  // Edits run after the insertions, so their from-text may also match lines that were just
  // inserted.
  for (const auto& edit : c.edits) {
    replaceFirst(&layout, edit.first, edit.second);
  }
  dir.write(evaluationFailureLayout(), layout);
  // The header line gains "\tflat_obs" and every data line "\t5". For example, "0\t98" becomes
  // "0\t98\t5", which gives a measured column with no spread for the Nash-Sutcliffe case.
  if (c.flatColumn) {
    std::string data;
    bool header = true;
    for (const std::string& line : splitLines(dir.read("uba2014_pond.txt"))) {
      data += line + (header ? "\tflat_obs\n" : "\t5\n");
      header = false;
    }
    dir.write("uba2014_pond.txt", data);
  }
  // Extra files are written last, so one named like the layout or the data would replace what was
  // prepared above.
  for (const auto& file : c.files) dir.write(file.first, file.second);
}

inline std::vector<EvaluationFailureCase> evaluationFailureCases() {
  const std::string uniformPrior =
      "  <distribution name=\"kwpm_prior\" type=\"uniform\" min=\"0.5\" "
      "max=\"2\"/>\n";
  // Moves kwpm from rate_prior to kwpm_prior. Its value of 0.3 then lies below that uniform
  // prior's min of 0.5.
  const std::pair<std::string, std::string> kwpmPrior = {
      "name=\"kwpm\" value=\"0.3\" min=\"0.001\" max=\"5\" "
      "distribution=\"rate_prior\"",
      "name=\"kwpm\" value=\"0.3\" min=\"0.001\" max=\"5\" "
      "distribution=\"kwpm_prior\""};
  // Shared by two cases: as a sentence of its own for EVAL, and in parentheses for CAL, which
  // refuses to start.
  const std::string outsidePrior =
      "parameter kwpm=0.3 lies outside the support of its prior "
      "\"kwpm_prior\" (uniform, min=0.5, max=2)";
  // Declares sigma for Pw and Mw, so that a p.txt line such as "sigma[Pw]: 0" sets the value under
  // test.
  const std::string sigmas =
      "    <parameter name=\"sigma\" domain=\"Pw\" value=\"3\"/>\n"
      "    <parameter name=\"sigma\" domain=\"Mw\" value=\"3\"/>\n";
  // An ARSEP model on Pw alone, with sigma_0 fixed at 3, so only xi from p.txt varies.
  const std::string arsep =
      "  <evaluation method=\"ARSEP\">\n"
      "    <compare modelled=\"Pw\" measured=\"Pw_obs\"><settings><sigma_0>3"
      "</sigma_0></settings></compare>\n"
      "  </evaluation>\n";
  // Declares xi for Pw, which the ARSEP cases set through p.txt.
  const std::string xi =
      "    <parameter name=\"xi\" domain=\"Pw\" value=\"1\"/>\n";
  return {
      {"PriorOutsideItsSupport", uniformPrior, "", "", {kwpmPrior}, false, {},
       {"EVAL"}, "The " + outsidePrior + "."},
      {"CalibrationStartOutsideThePrior", uniformPrior, "", "", {kwpmPrior},
       false, {}, {"CAL", "fitted.txt"},
       "The start values cannot be evaluated (the " + outsidePrior +
           "); the calibration was not started."},
      {"NormalSigmaZero", "", sigmas, "", {}, false,
       {{"p.txt", "sigma[Pw]: 0\n"}}, {"EVAL", "p.txt"},
       "The error model \"Normal\" for Pw cannot take sigma=0 (the "
       "parameter sigma[Pw]): its allowed range is (0, inf)."},
      {"NormalSigmaNegative", "", sigmas, "", {}, false,
       {{"p.txt", "sigma[Mw]: -1\n"}}, {"EVAL", "p.txt"},
       "The error model \"Normal\" for Mw cannot take sigma=-1 (the "
       "parameter sigma[Mw]): its allowed range is (0, inf)."},
      {"NormalSigmaNaN", "", sigmas, "", {}, false,
       {{"p.txt", "sigma[Pw]: nan\n"}}, {"EVAL", "p.txt"},
       "The error model \"Normal\" for Pw cannot take sigma=nan (the "
       "parameter sigma[Pw]): its allowed range is (0, inf)."},
      // Both fail; the first comparison's is the cause.
      {"TwoFailingErrorModels", "", sigmas, "", {}, false,
       {{"p.txt", "sigma[Mw]: 0\nsigma[Pw]: -2\n"}}, {"EVAL", "p.txt"},
       "The error model \"Normal\" for Pw cannot take sigma=-2 (the "
       "parameter sigma[Pw]): its allowed range is (0, inf)."},
      {"NashSutcliffeWithoutSpread", "", "",
       "  <evaluation method=\"NS\">\n"
       "    <compare modelled=\"Pw\" measured=\"flat_obs\"/>\n"
       "  </evaluation>\n",
       {}, true, {}, {"EVAL"},
       "The Nash-Sutcliffe efficiency of the error model \"NS\" for Pw is "
       "undefined: every scored measurement of flat_obs is 5."},
      {"ARSEPSkewnessZero", "", xi, arsep, {}, false,
       {{"p.txt", "xi[Pw]: 0\n"}}, {"EVAL", "p.txt"},
       "The error model \"ARSEP\" for Pw cannot take xi=0 (the parameter "
       "xi[Pw]): its allowed range is (0, inf)."},
      {"ARSEPSkewnessNegative", "", xi, arsep, {}, false,
       {{"p.txt", "xi[Pw]: -2\n"}}, {"EVAL", "p.txt"},
       "The error model \"ARSEP\" for Pw cannot take xi=-2 (the parameter "
       "xi[Pw]): its allowed range is (0, inf)."},
      {"OscillatorDampingZero", "",
       "    <parameter name=\"c\" domain=\"Pw\" value=\"0.5\"/>\n",
       "  <evaluation method=\"Oscillator\">\n"
       "    <compare modelled=\"Pw\" measured=\"Pw_obs\"/>\n"
       "  </evaluation>\n",
       {}, false, {{"p.txt", "c[Pw]: 0\n"}}, {"EVAL", "p.txt"},
       "The error model \"Oscillator\" for Pw cannot take c=0 (the "
       "parameter c[Pw]): its allowed range is (0, inf)."},
  };
}

#endif  // QOV_TESTS_E2E_EVALUATION_FAILURE_CASES_H_
