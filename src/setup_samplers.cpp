// The layout's two Monte Carlo samplers: the adaptive Metropolis sampler,
// which blends the covariance of each window of the chain into its proposal,
// and Haario's variant, which re-estimates the proposal from all accepted
// points. Both start from the calibrated point, walk over the plain values
// of the parameter manager, score every candidate with the evaluator and
// write every fifth state of the chain as a row of the sample file.
//
// Both share one chain (QovChain): the candidate draw, the acceptance
// decision, the thinned rows, the start and end of a run and the end of a
// window with its initial scaling period. What differs, the failure display,
// the record of past states, the thresholds of a window and how the proposal
// is estimated and adapted, is what the two subclasses supply.
//
// A candidate that cannot be evaluated (outside a prior's support or its
// limits, or a failed run) is rejected as the Metropolis-Hastings rule has
// it: the chain stays, the step counts and its row is written. Drawing again
// instead would cut the proposal off near every bound and sample a narrower
// distribution than the posterior.
//
// The proposal in force is always the Cholesky factor of the covariance in
// force, carried by the scale: a covariance the chain produced is made
// positive definite before it is decomposed, and the scale stays between
// 1e-3 and 1e3 of its start. A chain that has no factor yet goes on with the
// independent kernel. A window whose accepted candidates all left the chain
// where it was is told, and a run whose rows after the burn-in never change
// fails, with its sample written.
#include "setup_samplers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "biasmatrices.h"
#include "errorlog.h"
#include "escapetext.h"
#include "evaluator.h"
#include "evaluatormethod.h"
#include "model.h"
#include "inputfile.h"
#include "outputfile.h"
#include "sampleutils.h"
#include "setup.h"

namespace {

// Shared by both samplers.
constexpr int kThinning = 5;
const double kFailure = QovEvaluator::kFailureValue;
// The row buffer is written once it holds more than this.
constexpr size_t kRowBufferLimit = 10239;
// Initial kernel width relative to the calibrated value.
constexpr double kInitialWidth = 0.08333333333333333;
// Rows after the burn-in that all hold the same values fail the run from
// this many on (1000 candidates); fewer can stand still by chance when
// little is accepted.
constexpr long long kRowsShowingAStillChain = 200;
const char kProposalFile[] = "_proposal_matrix.txt";
const char kBestParameterFile[] = "_par_mcmc_best.txt";

// Adaptive Metropolis.
constexpr int kWindow = 1000;
constexpr double kLowAcceptance = 0.15;
constexpr double kHighAcceptance = 0.4;
constexpr double kInitialNarrowing = 0.8;
constexpr double kNarrowing = 0.9;
constexpr double kWidening = 1.1;
constexpr double kOldCovarianceWeight = 0.9;
constexpr double kNewCovarianceWeight = 0.1;
constexpr double kMaxCorrelation = 0.95;

// Both: the scale of a proposal stays within these multiples of its start.
constexpr double kLowestScale = 1e-3;
constexpr double kHighestScale = 1e3;
// Ridges tried, in steps of ten, relative to a covariance's diagonal.
constexpr double kFirstRidge = 1e-6;
constexpr double kLastRidge = 1e6;
// Each pivot of a factor keeps at least this share of its variance, so that
// rounding cannot pass for a factor of a singular matrix.
constexpr double kSmallestPivotShare = 1e-12;

// Haario.
constexpr int kHaarioWindow = 100;
constexpr double kHaarioScalingEnd = 0.25;
constexpr double kHaarioInitialLow = 0.2;
constexpr double kHaarioInitialNarrowing = 0.9;
// Accepted points are recorded during this share of the steps.
constexpr double kHaarioHistoryShare = 0.75;
constexpr double kHaarioLowAcceptance = 0.15;
constexpr double kHaarioHighAcceptance = 0.4;
constexpr double kHaarioNarrowScale = 0.8;
constexpr double kHaarioWideScale = 1.2;

const char kKeepProposal[] =
    "Covariance matrix calculation failed, keeping the previous proposal.";

typedef std::function<void(const std::string&)> QovErrorPrinter;

// printf onto the end of out. The text is formatted once, into room kept
// at the end of out; only a text longer than that room is formatted again.
void appendFormat(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void appendFormat(std::string* out, const char* format, ...) {
  const size_t old = out->size();
  size_t room = 128;
  for (;;) {
    out->resize(old + room);
    va_list args;
    va_start(args, format);
    // The terminating zero goes where the string keeps its own.
    const int length = std::vsnprintf(&(*out)[old], room + 1, format, args);
    va_end(args);
    if (length < 0) {
      out->resize(old);
      return;
    }
    if (static_cast<size_t>(length) <= room) {
      out->resize(old + static_cast<size_t>(length));
      return;
    }
    room = static_cast<size_t>(length);
  }
}

int decimalDigits(long long i) {
  int digits = 1;
  for (; i >= 10; i /= 10) ++digits;
  return digits;
}

void printHyphens(int count) {
  for (int k = 0; k < count; ++k) std::putchar('-');
  std::putchar(' ');
}

// The Cholesky factor of m into *factor when m is finite and positive
// definite; otherwise false, and *factor stays as it was. The decomposition
// itself reports nothing, so the test is made here.
bool decompose(const Eigen::MatrixXd& m, Eigen::MatrixXd* factor) {
  if (m.rows() == 0 || m.rows() != m.cols() || !m.allFinite()) return false;
  const Eigen::LLT<Eigen::MatrixXd> test(m);
  if (test.info() != Eigen::Success) return false;
  Eigen::MatrixXd l = choleskyDecomposition(m);
  if (!l.allFinite()) return false;
  *factor = std::move(l);
  return true;
}

bool isSquare(const Eigen::MatrixXd& m, int n) {
  return m.rows() == n && m.cols() == n;
}

// The lower Cholesky factor of m when every pivot keeps its share of the
// diagonal; empty otherwise.
Eigen::MatrixXd properFactor(const Eigen::MatrixXd& m) {
  const Eigen::LLT<Eigen::MatrixXd> llt(m);
  if (llt.info() != Eigen::Success) return Eigen::MatrixXd();
  Eigen::MatrixXd l = llt.matrixL();
  for (Eigen::Index k = 0; k < m.rows(); ++k) {
    if (!(l(k, k) * l(k, k) > kSmallestPivotShare * m(k, k))) {
      return Eigen::MatrixXd();
    }
  }
  return l.allFinite() ? l : Eigen::MatrixXd();
}

// The scale times f, kept within its bounds.
double boundedScale(double scale, double f) {
  return std::min(std::max(scale * f, kLowestScale), kHighestScale);
}

// Tells that the change of the scale from old by f stopped at a bound;
// rate is the acceptance rate below (narrowing) or above (widening) which
// the change is asked for.
void tellBound(double old, double f, double bounded, double rate) {
  if (bounded == old * f || bounded == old) return;
  const int percent = static_cast<int>(std::lround(100 * rate));
  if (bounded == kLowestScale) {
    std::printf(
        "[Warning]: The proposal scale has reached its lower bound, %g of "
        "its start; it is narrowed no further while fewer than %d %% of the "
        "candidates are accepted.\n",
        kLowestScale, percent);
  } else {
    std::printf(
        "[Warning]: The proposal scale has reached its upper bound, %g times "
        "its start; it is widened no further while more than %d %% of the "
        "candidates are accepted.\n",
        kHighestScale, percent);
  }
}

// The factor in force: the Cholesky factor times the multiple of the
// scale that it carries.
void carryScale(QovProposal* proposal, double multiple) {
  if (proposal->cholesky.size() > 0) {
    proposal->factor = multiple * proposal->cholesky;
  }
}

// The values of a point as a row of the sample file shows them.
void shownValues(const std::vector<double>& point, std::string* text) {
  text->clear();
  for (const double value : point) appendFormat(text, "\t%g", value);
}

// How a window of the chain ends while the initial kernel is in force.
struct QovWindowRules {
  int length;
  // An acceptance rate above this ends the initial scaling period.
  double scalingEnd;
  // Below this rate the initial kernel narrows by initialNarrowing.
  double initialLow;
  double initialNarrowing;
};

// The chain both samplers walk, with the run around it.
class QovChain {
 public:
  QovChain(QovModelLayout* layout, int total, int burnin,
           const QovWindowRules& rules, QovErrorPrinter printError)
      : layout(*layout),
        manager(*layout->parameters),
        evaluator(*layout->evaluator),
        printError(std::move(printError)),
        n(manager.numberOfParams()),
        window(rules.length),
        rules(rules),
        totalSteps(static_cast<long long>(kThinning) * total),
        burninSteps(static_cast<long long>(kThinning) * burnin),
        logScale(!evaluator.evaluatorMethods().empty() &&
                 evaluator.evaluatorMethods().front()->isLogScale()) {}
  virtual ~QovChain() = default;

  QovChain(const QovChain&) = delete;
  QovChain& operator=(const QovChain&) = delete;

  // False when the run was stopped before its last step.
  bool run(const std::string& outFile);

 protected:
  virtual const char* title() const = 0;
  virtual const char* announcement() const = 0;
  virtual const char* finishedLine() const = 0;
  // After the header is written, before the first step.
  virtual void prepare() {}
  // Shows a candidate that could not be evaluated.
  virtual void showFailure() = 0;
  // After every decision, accepted or not.
  virtual void record(bool accepted) = 0;
  // When the initial scaling period ends; false when the sampler must stop.
  virtual bool startAdaptation() = 0;
  // At the end of every window of the burn-in after the initial scaling.
  virtual void adapt() = 0;
  // The proposal when the initial scaling ends after the burn-in.
  virtual void estimateProposal() {}
  // Files written with the sample when the run completes.
  virtual void finish(std::vector<QovFileText>*) {}

  bool burningIn() const { return i < burninSteps; }
  // The variances of the independent kernel.
  Eigen::VectorXd kernelVariances() const {
    return Eigen::Map<const Eigen::VectorXd>(widths.data(), n).array().square();
  }

  QovModelLayout& layout;
  QovParameterManager& manager;
  QovEvaluator& evaluator;
  const QovErrorPrinter printError;
  const int n;
  const int window;
  const QovWindowRules rules;
  const long long totalSteps;
  const long long burninSteps;
  const bool logScale;

  std::vector<double> x;  // current point
  std::vector<double> y;  // candidate
  std::vector<double> widths;
  double vx = kFailure;
  double vBest = kFailure;
  bool initialScaling = true;
  // During the initial scaling period its scale is that of the kernel.
  QovProposal proposal;

  long long i = 0;  // successful evaluations so far
  int evals = 0;
  int accepted = 0;
  double rate = 0.0;  // of the last completed window
  int ratePercent = 0;

 private:
  bool begin(const std::string& outFile);
  // The sample with the best-point files and those of finish(), together.
  bool commitFiles();
  void propose();
  double acceptanceProbability(double vy) const;
  void decide(double vy);
  void countRow();
  bool writeRows();
  // When evals reaches the window length; false when the sampler must stop.
  bool endWindow();
  void narrowInitialKernel();
  void finishWindow();
  // Tells a window whose accepted candidates all left the chain in place.
  void checkWindowMoved();
  void startWindow();
  // Puts back the values and the diagnostics the run started with.
  void restore();

  std::vector<double> startValues;
  std::vector<double> z;
  std::unique_ptr<QovRandomNormalGenerator> standardNormal;
  // Grows in "<name>.partial" and replaces the sample file at the end.
  std::unique_ptr<QovOutputFile> sample;
  // The best point's files as they were when it was met; written at the end.
  std::vector<QovFileText> best;
  std::string rows;
  // x as the rows show it at the start of the window, and scratch text.
  std::string windowStart;
  std::string shown;
  bool windowMoved = false;
  // The rows after the burn-in: how many, the first one's values, and
  // whether a later one differs.
  long long rowsAfterBurnIn = 0;
  std::string firstAfterBurnIn;
  bool sampleMoved = false;
  int thinning = 0;
  double alpha = 0.0;
  double u = 0.0;
};

bool QovChain::run(const std::string& outFile) {
  if (!begin(outFile)) return false;
  // Constructing it reseeds the process's random stream from the clock.
  standardNormal = std::make_unique<QovRandomNormalGenerator>(0.0, 1.0, 0);
  while (i < totalSteps) {
    propose();
    manager.setPlainValues(y.data(), n);
    const double vy = evaluator.evaluate();
    if (vy == kFailure) {
      showFailure();
    } else if (vy < vBest) {
      best = layout.bestPointFiles();
      vBest = vy;
    }
    ++evals;
    decide(vy);
    countRow();
    if (evals == window && !endWindow()) break;
    if (rows.size() > kRowBufferLimit && !writeRows()) break;
    ++i;
  }
  // A stopped run leaves the old files as they were and the rows it made
  // in the partial file; it announces no end.
  const bool finished = i == totalSteps;
  const bool written = writeRows();
  const bool complete = finished && written && commitFiles();
  if (!complete) sample->abandon();
  restore();
  if (!complete) return false;
  std::printf("\n%s\n", finishedLine());
  // The sample is the user's, so it is written; but a chain that stood
  // still is no sample of the posterior.
  if (rowsAfterBurnIn >= kRowsShowingAStillChain && !sampleMoved) {
    qovPrintError(
        "The chain did not move after its burn-in: all %lld rows "
        "after it hold the same parameter values, which is no sample of the "
        "posterior (the rows are in \"%s\").",
        rowsAfterBurnIn, outFile.c_str());
    return false;
  }
  return true;
}

bool QovChain::commitFiles() {
  std::vector<QovFileText> texts = best;
  finish(&texts);
  std::vector<QovOutputFile> files;
  files.reserve(texts.size() + 1);
  files.push_back(std::move(*sample));
  bool staged = true;
  for (const QovFileText& text : texts) {
    staged = staged && stageText(files, text);
  }
  if (!staged) {
    // The sample's rows stay in the partial file.
    for (QovOutputFile& file : files) file.abandon();
    return false;
  }
  return commitTogether(files);
}

bool QovChain::begin(const std::string& outFile) {
  std::printf("%s\n", title());
  // A sampler that still runs on the same output keeps its sample, and this
  // run stops before any work.
  if (!partialFileIsFree(outFile)) return false;
  std::srand(qovClockSeed(0));
  startValues = manager.plainValues();

  std::printf("Initial optimization to ease burn-in.\n");
  evaluator.calibrate();
  vBest = evaluator.evaluate();
  if (vBest != kFailure) best = layout.bestPointFiles();
  std::printf("Initial optimization finished.\n%s\n", announcement());

  x = manager.plainValues();
  y = x;
  z.assign(n, 0.0);
  widths.resize(n);
  for (int k = 0; k < n; ++k) widths[k] = std::fabs(x[k]) * kInitialWidth;

  evaluator.verbose = false;
  vx = evaluator.evaluate();

  // A chain must start where the posterior is not 0: from a point that
  // cannot be evaluated every candidate would be taken. The old sample
  // stays as it is.
  if (vx == kFailure) {
    printError("The start point of the chain cannot be evaluated (" +
               evaluator.failureReason() + "), so no sample was drawn.");
    restore();
    return false;
  }
  sample = std::make_unique<QovOutputFile>(outFile, QovOutputFile::kPartial);
  if (!sample->open()) {
    qovPrintErrorText("Failed to open output file.");
    restore();
    return false;
  }
  // Where the rows can be watched, and found when the run stops.
  std::printf("The sample grows in \"%s\" until the run ends.\n",
              qovEscapeText(sample->stagingPath()).c_str());
  std::printf("Thinning factor: %d\n", kThinning);
  rows = "step";
  for (const std::string& name : manager.namesForPlainValues()) {
    rows += "\t" + replaceParentheses(name);
  }
  rows += "\tEvaluation\talpha\tp\tburn_in\tacception\n";
  if (!writeRows()) {
    restore();
    return false;
  }
  prepare();
  startWindow();
  return true;
}

// While the initial kernel is in force, and as long as no usable factor
// exists, every value is drawn on its own around the current point;
// otherwise y = x + L z.
void QovChain::propose() {
  if (initialScaling || !isSquare(proposal.factor, n) || n == 0) {
    samplerKernel(n, x.data(), y.data(), widths.data());
    return;
  }
  for (int k = 0; k < n; ++k) z[k] = standardNormal->generate();
  y = multivariateNormal(proposal.factor, z, x);
}

double QovChain::acceptanceProbability(double vy) const {
  if (vy == kFailure) return 0.0;
  if (logScale) {
    // Negative log-likelihoods: the ratio of the likelihoods.
    const double a = vy > vx ? std::exp(vx - vy) : 1.0;
    if (!std::isfinite(a)) {
      std::printf("\nError in log draw: a=%lf Pxt=%lf Pxi=%lf n=%d\n", a, vx,
                  vy, n);
    }
    return a;
  }
  // A linear measure of misfit; a perfect or unusable value never moves
  // the chain.
  if (vy == 0.0 || !std::isfinite(vy)) return -1.0;
  const double a = vx / vy;
  if (!std::isfinite(a)) {
    std::printf("\nError in linear draw: a=%lf Pxt=%lf Pxi=%lf n=%d\n", a, vx,
                vy, n);
  }
  return a;
}

void QovChain::decide(double vy) {
  alpha = acceptanceProbability(vy);
  u = urand();
  const bool accept = alpha > u;
  if (accept) {
    if (!windowMoved) {
      shownValues(y, &shown);
      windowMoved = shown != windowStart;
    }
    x = y;
    vx = vy;
    ++accepted;
  }
  record(accept);
}

void QovChain::countRow() {
  if (++thinning < kThinning) return;
  thinning = 0;
  const int row = static_cast<int>(i / kThinning);
  appendFormat(&rows, "%d", row);
  shownValues(x, &shown);
  rows += shown;
  if (!burningIn()) {
    if (rowsAfterBurnIn++ == 0) {
      firstAfterBurnIn = shown;
    } else if (shown != firstAfterBurnIn) {
      sampleMoved = true;
    }
  }
  appendFormat(&rows, "\t%lf\t%lf\t%lf\t%c\t%d%%\n", vx, alpha, u,
               burningIn() ? '0' : '1', ratePercent);
  if (initialScaling) std::putchar('*');
  if (burningIn()) std::putchar('*');
  std::printf("%d ", row);
  std::fflush(stdout);
}

// Into the partial file, where they can be watched as the run goes on.
bool QovChain::writeRows() {
  const bool written = sample->put(rows) && sample->flush();
  rows.clear();
  return written;
}

void QovChain::restore() {
  manager.setPlainValues(startValues);
  evaluator.verbose = true;
}

bool QovChain::endWindow() {
  rate = static_cast<double>(accepted) / evals;
  ratePercent = 100 * accepted / evals;
  bool adaptive = !initialScaling;
  if (initialScaling) {
    if (rate > rules.scalingEnd) {
      std::printf("\n\n*** INITIAL SCALING PERIOD IS OVER. ***\n\n");
      proposal.scale = 1.0;
      if (!startAdaptation()) return false;
      adaptive = true;
    } else if (burningIn()) {
      narrowInitialKernel();
    }
  }
  if (adaptive) {
    if (burningIn()) {
      adapt();
    } else if (initialScaling) {
      // The period ended after the burn-in, so no adaptation step forms a
      // factor: the proposal at scale 1 is used from now on.
      estimateProposal();
    }
    initialScaling = false;
  }
  finishWindow();
  return true;
}

void QovChain::narrowInitialKernel() {
  const double f = rate < rules.initialLow ? rules.initialNarrowing : 1.0;
  const double old = proposal.scale;
  proposal.scale = boundedScale(old, f);
  const double applied = proposal.scale == old * f ? f : proposal.scale / old;
  std::printf("\n*** Adjusting initial proposal width (to %lf) ***\n",
              proposal.scale);
  tellBound(old, f, proposal.scale, rules.initialLow);
  for (double& w : widths) w *= applied;
}

void QovChain::finishWindow() {
  std::printf("\n*** Last %d rounds acception statistics: %d%% ***\n", window,
              ratePercent);
  std::printf("*** Current best likelihood point: [%lf] ***\n", vx);
  checkWindowMoved();
  evals = 0;
  accepted = 0;
  startWindow();
}

void QovChain::checkWindowMoved() {
  if (accepted == 0 || windowMoved) return;
  const long long end = i + 1;
  std::printf(
      "[Warning]: The chain did not move in window %lld (rows %lld to %lld): "
      "%d of its candidates were accepted, but every state in it is the "
      "same.\n",
      end / window, (end - window) / kThinning, i / kThinning, accepted);
}

void QovChain::startWindow() {
  shownValues(x, &windowStart);
  windowMoved = false;
}

// ---------------------------------------------------------------------------
// Adaptive Metropolis: windows of 1000, the covariance of each window blended
// into the proposal during the burn-in.

class QovAdaptiveMetropolis : public QovChain {
 public:
  QovAdaptiveMetropolis(QovModelLayout* layout, int total, int burnin,
                        bool importProposal, QovErrorPrinter printError)
      : QovChain(layout, total, burnin, kRules, std::move(printError)),
        importProposal(importProposal),
        history(n, std::vector<double>(kWindow, 0.0)) {}

 private:
  const char* title() const override {
    return "Markov-chain Monte Carlo experiment.";
  }
  const char* announcement() const override { return "Doing MCMC:"; }
  const char* finishedLine() const override {
    return "MCMC sampling finished.";
  }
  void prepare() override;
  void showFailure() override;
  void record(bool accepted) override;
  bool startAdaptation() override;
  void adapt() override;
  void finish(std::vector<QovFileText>* files) override {
    files->push_back({kProposalFile, matrixText(proposal.covariance), true});
  }

  static constexpr QovWindowRules kRules = {kWindow, kLowAcceptance,
                                            kLowAcceptance, kInitialNarrowing};

  const bool importProposal;
  // history[k][j]: value k after the (j+1)-th evaluation of the window.
  std::vector<std::vector<double>> history;
};

void QovAdaptiveMetropolis::prepare() {
  if (!importProposal) return;
  Eigen::MatrixXd imported = LoadMatrix(kProposalFile);
  if (imported.rows() < 1 || imported.cols() < 1) {
    std::printf("[Warning]: No proposal matrix could be read from \"%s\", "
                "so none was imported.\n",
                kProposalFile);
    return;
  }
  if (!isSquare(imported, n)) {
    printError(
        "The imported proposal matrix does not fit the parameters, not using "
        "it.");
    return;
  }
  if (!decompose(imported, &proposal.cholesky)) {
    printError(
        "Cholesky decomposition failed, not using imported proposal matrix.");
    return;
  }
  proposal.covariance = std::move(imported);
  proposal.factor = proposal.cholesky;
  std::printf("*** Using imported proposal matrix ***\n\n");
  initialScaling = false;
}

void QovAdaptiveMetropolis::showFailure() {
  printHyphens(decimalDigits(i));
  std::fflush(stdout);
}

void QovAdaptiveMetropolis::record(bool) {
  if (!burningIn() && !initialScaling) return;
  for (int k = 0; k < n; ++k) history[k][evals - 1] = x[k];
}

// A parameter that did not move during the initial scaling period keeps
// the variance of its kernel.
bool QovAdaptiveMetropolis::startAdaptation() {
  Eigen::MatrixXd initial = windowCovariance(history);
  Eigen::MatrixXd cholesky = properCovariance(&initial, kernelVariances());
  if (cholesky.size() == 0) {
    std::printf(
        "\nError happened during the construction of the initial "
        "covariance matrix. Process aborted.\n");
    return false;
  }
  proposal.covariance = std::move(initial);
  proposal.cholesky = std::move(cholesky);
  carryScale(&proposal, proposal.scale);
  return true;
}

void QovAdaptiveMetropolis::adapt() {
  adaptMetropolisProposal(&proposal, history, rate);
}

// ---------------------------------------------------------------------------
// Haario: windows of 100, the proposal re-estimated during the burn-in from
// the recent half of all accepted points.

class QovHaarioMetropolis : public QovChain {
 public:
  QovHaarioMetropolis(QovModelLayout* layout, int total, int burnin,
                      QovErrorPrinter printError)
      : QovChain(layout, total, burnin, kRules, std::move(printError)),
        history(n) {}

 private:
  const char* title() const override {
    return "Markov-chain Monte Carlo experiment (Haario's algorithm).";
  }
  const char* announcement() const override {
    return "Doing MCMC (Haario):";
  }
  const char* finishedLine() const override {
    return "MCMC_HAARIO sampling finished.";
  }
  void showFailure() override;
  void record(bool accepted) override;
  bool startAdaptation() override;
  void adapt() override;
  // P from the recent half of the accepted points; unchanged without any.
  void estimateProposal() override;

  int recorded() const {
    return n == 0 ? 0 : static_cast<int>(history[0].size());
  }

  static constexpr QovWindowRules kRules = {
      kHaarioWindow, kHaarioScalingEnd, kHaarioInitialLow,
      kHaarioInitialNarrowing};

  // history[k]: value k of every accepted point, in order.
  std::vector<std::vector<double>> history;
};

void QovHaarioMetropolis::showFailure() {
  printHyphens(i == 0 ? 1 : decimalDigits(i) - 1);
}

void QovHaarioMetropolis::record(bool accepted) {
  if (!accepted || !(i < kHaarioHistoryShare * totalSteps)) return;
  for (int k = 0; k < n; ++k) history[k].push_back(x[k]);
}

bool QovHaarioMetropolis::startAdaptation() {
  std::printf(
      "Calculating the covariance matrix from the last %d accepted sets.\n",
      recorded());
  std::printf("Ready.\n");
  return true;
}

// A parameter that did not move among the points used keeps its previous
// variance, the kernel's before the first covariance.
void QovHaarioMetropolis::estimateProposal() {
  const int count = recorded();
  if (count > 0) {
    Eigen::MatrixXd estimate = (static_cast<double>(count - 1) / count) *
                               covarMatrix(history, count / 2);
    const Eigen::VectorXd previous =
        proposal.covariance.size() > 0
            ? Eigen::VectorXd(proposal.covariance.diagonal())
            : kernelVariances();
    Eigen::MatrixXd cholesky = properCovariance(&estimate, previous);
    if (cholesky.size() > 0) {
      proposal.covariance = std::move(estimate);
      proposal.cholesky = std::move(cholesky);
    } else {
      printError(kKeepProposal);
    }
  }
  // The scale multiplies the covariance, not its square root.
  carryScale(&proposal, std::sqrt(proposal.scale));
}

void QovHaarioMetropolis::adapt() {
  // Not cumulative: every window sets the scale anew.
  if (rate < kHaarioLowAcceptance) {
    proposal.scale = kHaarioNarrowScale;
    std::printf(
        "\n*** Temporarily narrowing proposal distribution scale (to %lf) "
        "***\n",
        proposal.scale);
  } else if (rate > kHaarioHighAcceptance) {
    proposal.scale = kHaarioWideScale;
    std::printf(
        "\n*** Temporarily widening proposal distribution scale (to %lf) "
        "***\n",
        proposal.scale);
  } else {
    proposal.scale = 1.0;
  }
  estimateProposal();
}

// Validity, measurements the command can read and the models' self-test,
// each with its message.
bool readyToSample(QovModelLayout* layout, const char* command) {
  if (layout->validity() < QovModelLayout::kEvaluable) {
    qovPrintErrorText("Model layout is not suitable for sampling.");
    return false;
  }
  if (!layout->measurementsReadable(command)) return false;
  if (!layout->verify()) {
    qovPrintErrorText("Model layout contains defects.");
    return false;
  }
  return true;
}

}  // namespace

std::string replaceParentheses(std::string name) {
  const size_t open = name.find('[');
  if (open != std::string::npos) name[open] = '_';
  const size_t close = name.find(']');
  if (close != std::string::npos) name[close] = '_';
  return name;
}

std::string matrixText(const Eigen::MatrixXd& matrix) {
  std::string text = std::to_string(matrix.rows()) + "\n" +
                     std::to_string(matrix.cols()) + "\n";
  char entry[32];
  for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
    for (Eigen::Index c = 0; c < matrix.cols(); ++c) {
      std::snprintf(entry, sizeof entry, "%g\t", matrix(r, c));
      text += entry;
    }
    text += '\n';
  }
  return text;
}

bool SaveMatrix(const Eigen::MatrixXd& matrix, const std::string& path) {
  return writeWholeFiles({{path, matrixText(matrix), true}});
}

Eigen::MatrixXd LoadMatrix(const std::string& path) {
  QovInputFile input(path);
  std::istream& in = input.stream();
  in.imbue(std::locale::classic());
  long long rows = 0;
  long long cols = 0;
  if (!(in >> rows >> cols) || rows <= 0 || cols <= 0 ||
      rows > std::numeric_limits<long long>::max() / cols) {
    return Eigen::MatrixXd();
  }
  // The numbers are read before anything is sized, so sizes that the file
  // does not back up cost no memory.
  const long long count = rows * cols;
  std::vector<double> values;
  double value = 0.0;
  while (static_cast<long long>(values.size()) < count && in >> value) {
    values.push_back(value);
  }
  if (static_cast<long long>(values.size()) < count) return Eigen::MatrixXd();
  Eigen::MatrixXd matrix(rows, cols);
  for (long long r = 0; r < rows; ++r) {
    for (long long c = 0; c < cols; ++c) matrix(r, c) = values[r * cols + c];
  }
  return matrix;
}

Eigen::MatrixXd properCovariance(Eigen::MatrixXd* covariance,
                                 const Eigen::VectorXd& previousVariance) {
  const Eigen::Index n = covariance->rows();
  if (n == 0 || covariance->cols() != n || previousVariance.size() != n ||
      !covariance->allFinite()) {
    return Eigen::MatrixXd();
  }
  Eigen::MatrixXd m = *covariance;
  std::vector<Eigen::Index> moving;
  for (Eigen::Index k = 0; k < n; ++k) {
    if (!(m(k, k) > 0.0)) {
      const double previous = previousVariance(k);
      m.row(k).setZero();
      m.col(k).setZero();
      m(k, k) = std::isfinite(previous) && previous > 0.0 ? previous : 0.0;
    }
    if (m(k, k) > 0.0) moving.push_back(k);
  }
  Eigen::MatrixXd cholesky = Eigen::MatrixXd::Zero(n, n);
  if (!moving.empty()) {
    Eigen::MatrixXd part = m(moving, moving);
    Eigen::MatrixXd factor = properFactor(part);
    for (double ridge = kFirstRidge; factor.size() == 0 && ridge <= kLastRidge;
         ridge *= 10.0) {
      Eigen::MatrixXd ridged = m(moving, moving);
      ridged.diagonal() *= 1.0 + ridge;
      factor = properFactor(ridged);
      if (factor.size() > 0) part = std::move(ridged);
    }
    if (factor.size() == 0) return Eigen::MatrixXd();
    m(moving, moving) = part;
    cholesky(moving, moving) = factor;
  }
  *covariance = std::move(m);
  return cholesky;
}

Eigen::MatrixXd windowCovariance(
    const std::vector<std::vector<double>>& window) {
  Eigen::MatrixXd c = covarMatrix2(window, kMaxCorrelation);
  for (size_t k = 0; k < window.size(); ++k) {
    c(k, k) = variance(&window[k]);
  }
  return c;
}

void adaptMetropolisProposal(QovProposal* proposal,
                             const std::vector<std::vector<double>>& window,
                             double rate) {
  // The previous covariance is the backup: it changes only when the
  // window's is usable. Blending two positive definite matrices gives one.
  const Eigen::VectorXd previous = proposal->covariance.diagonal();
  Eigen::MatrixXd current = windowCovariance(window);
  Eigen::MatrixXd blended;
  Eigen::MatrixXd cholesky;
  if (properCovariance(&current, previous).size() > 0) {
    blended = kOldCovarianceWeight * proposal->covariance +
              kNewCovarianceWeight * current;
    cholesky = properCovariance(&blended, previous);
  }
  if (cholesky.size() > 0) {
    proposal->covariance = std::move(blended);
    proposal->cholesky = std::move(cholesky);
  } else {
    qovPrintErrorText(
        "Covariance matrix calculation failed, reverting to backup "
        "matrix.");
  }

  // At a bound the scale stays, without a line that says it changed.
  const double old = proposal->scale;
  if (rate < kLowAcceptance) {
    proposal->scale = boundedScale(old, kNarrowing);
    if (proposal->scale != old) {
      std::printf("\n*** Narrowing proposal distribution (to %lf) ***\n",
                  proposal->scale);
    }
    tellBound(old, kNarrowing, proposal->scale, kLowAcceptance);
  } else if (rate > kHighAcceptance) {
    proposal->scale = boundedScale(old, kWidening);
    if (proposal->scale != old) {
      std::printf("\n*** Widening proposal distribution (to %lf) ***\n",
                  proposal->scale);
    }
    tellBound(old, kWidening, proposal->scale, kHighAcceptance);
  }
  carryScale(proposal, proposal->scale);
}

bool QovModelLayout::MCMC(int total, int burnin, const std::string& outFile,
                          bool importProposal) {
  if (!readyToSample(this, "MCMC")) return false;
  QovAdaptiveMetropolis chain(
      this, total, burnin, importProposal,
      [this](const std::string& message) { printError(message, nullptr, 1); });
  return chain.run(outFile);
}

bool QovModelLayout::MCMC_Haario(int total, int burnin,
                                 const std::string& outFile) {
  if (!readyToSample(this, "MCMC_HAARIO")) return false;
  QovHaarioMetropolis chain(
      this, total, burnin,
      [this](const std::string& message) { printError(message, nullptr, 1); });
  return chain.run(outFile);
}

std::vector<QovFileText> QovModelLayout::bestPointFiles() const {
  std::vector<QovFileText> files;
  if (parameters != nullptr) {
    files.push_back({kBestParameterFile, parameters->fileText(false), true});
  }
  const std::vector<QovEvaluatorMethod*>& errorModels =
      evaluator != nullptr ? evaluator->evaluatorMethods() : methods;
  QovSampleSeries generated;
  for (QovEvaluatorMethod* method : errorModels) {
    method->createSampleSeries(&generated);
  }
  // A series without values leaves its file empty.
  for (const QovEvaluatorMethod* method : errorModels) {
    for (const std::string& name : method->sampleSeriesNames()) {
      files.push_back({name + "_best.txt", std::string(), true});
      const auto found = generated.find(name);
      if (found == generated.end()) continue;
      for (const double value : found->second) {
        appendReportValue(&files.back().text, value);
        files.back().text += '\n';
      }
    }
  }
  return files;
}

std::vector<std::string> QovModelLayout::samplerFileNames(
    bool proposalMatrix) const {
  std::vector<std::string> names;
  if (parameters != nullptr) names.push_back(kBestParameterFile);
  const std::vector<QovEvaluatorMethod*>& errorModels =
      evaluator != nullptr ? evaluator->evaluatorMethods() : methods;
  for (const QovEvaluatorMethod* method : errorModels) {
    for (const std::string& name : method->sampleSeriesNames()) {
      names.push_back(name + "_best.txt");
    }
  }
  if (proposalMatrix) names.push_back(kProposalFile);
  return names;
}

bool QovModelLayout::saveBestSolutionSoFar() {
  return writeWholeFiles(bestPointFiles());
}
