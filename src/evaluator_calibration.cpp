// Calibration driver of QovEvaluator and the Nelder-Mead simplex, Applied
// Statistics algorithm 47 (O'Neill 1971), which it repeats with shrinking
// initial simplices.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "errorlog.h"
#include "escapetext.h"
#include "evaluator.h"
#include "model.h"
#include "numberreader.h"
#include "particleswarm.h"

namespace {

// The simplex of AS 47: n + 1 vertices of n coordinates with their values,
// and the trial points. Allocated once per call; the loops allocate nothing.
class Simplex {
 public:
  Simplex(const QovObjective& objective, int n, int* icount)
      : objective(objective),
        n(n),
        icount(icount),
        p(static_cast<size_t>(n) * (n + 1), 0.0),
        y(n + 1, 0.0),
        pbar(n, 0.0),
        pstar(n, 0.0),
        p2star(n, 0.0) {}

  // A point with a coordinate that is not finite is worse than any score
  // and never evaluated, so the simplex never moves there (see replace).
  double evaluate(const double* point) {
    ++*icount;
    if (!finite(point)) return std::numeric_limits<double>::infinity();
    return objective(point, n);
  }

  // Vertex n is the start; vertex j the start moved by step j * del along
  // coordinate j.
  void build(double* start, const double* step, double del);
  // Moves the simplex until its values agree within rq or the budget of
  // kcount evaluations is spent.
  void iterate(double rq, int konvge, int kcount);
  // Copies the lowest vertex into xmin and returns its value.
  double lowest(double* xmin) const;

 private:
  double* vertex(int j) { return p.data() + static_cast<size_t>(j) * n; }
  const double* vertex(int j) const {
    return p.data() + static_cast<size_t>(j) * n;
  }
  bool finite(const double* point) const {
    for (int i = 0; i < n; ++i)
      if (!std::isfinite(point[i])) return false;
    return true;
  }
  void findLowest();
  int findHighest() const;
  void centroidWithout(int ihi);
  void replace(int j, const std::vector<double>& point, double value);
  void shrinkTowardsLowest();
  double spread() const;

  static constexpr double kReflection = 1.0;
  static constexpr double kExpansion = 2.0;
  static constexpr double kContraction = 0.5;

  const QovObjective& objective;
  const int n;
  int* icount;
  std::vector<double> p;
  std::vector<double> y;
  std::vector<double> pbar, pstar, p2star;
  double ylo = 0.0;
  int ilo = 0;
};

void Simplex::build(double* start, const double* step, double del) {
  std::copy(start, start + n, vertex(n));
  y[n] = evaluate(start);
  for (int j = 0; j < n; ++j) {
    const double saved = start[j];
    start[j] += step[j] * del;
    std::copy(start, start + n, vertex(j));
    y[j] = evaluate(start);
    start[j] = saved;
  }
  findLowest();
}

void Simplex::findLowest() {
  ylo = y[0];
  ilo = 0;
  for (int i = 1; i <= n; ++i) {
    if (y[i] < ylo) {
      ylo = y[i];
      ilo = i;
    }
  }
}

int Simplex::findHighest() const {
  int ihi = 0;
  for (int i = 1; i <= n; ++i)
    if (y[ihi] < y[i]) ihi = i;
  return ihi;
}

void Simplex::centroidWithout(int ihi) {
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j <= n; ++j)
      if (j != ihi) sum += vertex(j)[i];
    pbar[i] = sum / n;
  }
}

// A point that is not finite leaves the vertex as it was.
void Simplex::replace(int j, const std::vector<double>& point, double value) {
  if (!finite(point.data())) return;
  std::copy(point.begin(), point.end(), vertex(j));
  y[j] = value;
}

// Every vertex moves half way towards the lowest one and is evaluated again.
// Halving each before adding gives the same midpoint without overflowing
// near the largest double.
void Simplex::shrinkTowardsLowest() {
  const double* low = vertex(ilo);
  for (int j = 0; j <= n; ++j) {
    double* pj = vertex(j);
    for (int i = 0; i < n; ++i) pj[i] = pj[i] * 0.5 + low[i] * 0.5;
    y[j] = evaluate(pj);
  }
  findLowest();
}

// Sum of squared deviations of the vertex values from their mean.
double Simplex::spread() const {
  double mean = 0.0;
  for (double value : y) mean += value;
  mean /= n + 1;
  double sum = 0.0;
  for (double value : y) sum += (value - mean) * (value - mean);
  return sum;
}

void Simplex::iterate(double rq, int konvge, int kcount) {
  int jcount = konvge;
  while (*icount < kcount) {
    const int ihi = findHighest();
    centroidWithout(ihi);
    const double* worst = vertex(ihi);

    for (int i = 0; i < n; ++i)
      pstar[i] = pbar[i] + kReflection * (pbar[i] - worst[i]);
    const double ystar = evaluate(pstar.data());

    if (ystar < ylo) {
      for (int i = 0; i < n; ++i)
        p2star[i] = pbar[i] + kExpansion * (pstar[i] - pbar[i]);
      const double y2star = evaluate(p2star.data());
      if (ystar < y2star)
        replace(ihi, pstar, ystar);
      else
        replace(ihi, p2star, y2star);
    } else {
      int higher = 0;
      for (int i = 0; i <= n; ++i)
        if (ystar < y[i]) ++higher;
      if (higher > 1) {
        replace(ihi, pstar, ystar);
      } else if (higher == 0) {
        for (int i = 0; i < n; ++i)
          p2star[i] = pbar[i] + kContraction * (worst[i] - pbar[i]);
        const double y2star = evaluate(p2star.data());
        if (y[ihi] < y2star) {
          shrinkTowardsLowest();
          continue;
        }
        replace(ihi, p2star, y2star);
      } else {
        for (int i = 0; i < n; ++i)
          p2star[i] = pbar[i] + kContraction * (pstar[i] - pbar[i]);
        const double y2star = evaluate(p2star.data());
        if (y2star <= ystar)
          replace(ihi, p2star, y2star);
        else
          replace(ihi, pstar, ystar);
      }
    }

    if (y[ihi] < ylo) {
      ylo = y[ihi];
      ilo = ihi;
    }
    --jcount;
    if (jcount > 0) continue;
    if (*icount <= kcount) {
      jcount = konvge;
      if (spread() <= rq) break;
    }
  }
}

double Simplex::lowest(double* xmin) const {
  const double* low = vertex(ilo);
  std::copy(low, low + n, xmin);
  return y[ilo];
}

// The particle swarm's box: a parameter's limits where it has them,
// otherwise 0 to ten times its current value.
QovBoundsList particleSwarmBounds(QovParameterManager* manager,
                                  const std::vector<double>& values,
                                  const std::vector<std::string>& names) {
  QovBoundsList bounds;
  for (size_t i = 0; i < values.size() && i < names.size(); ++i) {
    const std::string key = QovLimitsKeyOf(*manager, names[i]);
    if (!key.empty()) {
      const QovLimits limits = manager->limitsForParam(key);
      bounds.add(limits.lower, limits.upper);
    } else {
      bounds.add(0.0, 10.0 * values[i]);
    }
  }
  return bounds;
}

// True when the swarm's best point was taken; 'end' tells how it ended.
bool runParticleSwarm(QovEvaluator* evaluator, QovSearchEnd* end) {
  std::printf("Particle Swarm Optimization...\n");
  QovParameterManager* manager = evaluator->parameterManager();
  const QovBoundsList bounds = particleSwarmBounds(
      manager, manager->plainValues(), manager->namesForPlainValues());
  const std::vector<double> best =
      QovParticleSwarmOptimize(evaluator, bounds, evaluator->psoSize,
                               evaluator->psoMaxRounds,
                               evaluator->psoIdleRounds, end);
  // An empty result is the swarm's error and changes nothing; nor does a
  // point that is not finite (a box ten times a huge value overflows).
  const bool finite = std::all_of(best.begin(), best.end(),
                                  [](double v) { return std::isfinite(v); });
  const bool taken = !best.empty() && finite;
  if (taken) manager->setPlainValues(best);
  std::printf("Ready\n");
  return taken;
}

// Simplex runs, each from the best point of the last with an initial simplex
// 0.99 times the size of the last, until the best value stops improving by
// more than the tolerance. The first run improves on 'startScore', the
// score of the values it starts from. True when a run was made; 'end' tells
// how the series ended.
bool runSimplexSeries(QovEvaluator* evaluator,
                      const std::vector<std::string>& names, double startScore,
                      QovSearchEnd* end) {
  std::printf("Nelder-Mead Simplex Optimization...\n");
  QovParameterManager* manager = evaluator->parameterManager();
  const int n = manager->numberOfParams();
  std::vector<double> start(n, 0.0), xmin(n, 0.0), step(n, 0.0);
  double factor = 1.0;
  double previous = startScore;
  int runs = 0;
  bool settled = false;
  for (int k = 0; k < evaluator->nmMaxRounds; ++k) {
    const std::vector<double> values = manager->plainValues();
    for (int i = 0; i < n; ++i) {
      start[i] = values[i];
      step[i] = (values[i] != 0.0 ? values[i] : 0.1) * factor / 5.0;
    }
    double y = 0.0;
    int icount = 0, numres = 0, ifault = 0;
    evaluator->NelderMead(n, start.data(), xmin.data(), &y,
                          evaluator->nmTolerance, step.data(), 10, 100,
                          &icount, &numres, &ifault);
    // Invalid input (no parameters, a tolerance not above 0) fails the same
    // way every run and leaves no point to take.
    if (ifault == 1) break;
    factor *= 0.99;
    manager->setPlainValues(xmin.data(), n);
    std::printf("[%0.6g]\n", y);
    QovAppendCalibrationRecord("simplex", k, names, xmin.data(), n, y);
    ++runs;
    end->before = previous;
    end->best = y;
    if (k > 0 &&
        (evaluator->nmTolerance > std::fabs(y - previous) || y > previous)) {
      settled = true;
      break;
    }
    previous = y;
  }
  end->atCap = runs > 0 && !settled;
  return runs > 0;
}

}  // namespace

void QovNelderMeadMinimize(const QovObjective& objective, int n, double* start,
                           double* xmin, double* ynewlo, double reqmin,
                           const double* step, int konvge, int kcount,
                           int* icount, int* numres, int* ifault) {
  if (reqmin <= 0.0 || n < 1 || konvge < 1) {
    *ifault = 1;
    return;
  }
  // Local test: a step of this fraction of the initial step either way along
  // every coordinate must not improve on the minimum found.
  constexpr double kLocalStep = 0.001;
  const double rq = reqmin * n;
  *icount = 0;
  *numres = 0;
  Simplex simplex(objective, n, icount);
  double del = 1.0;
  for (;;) {
    simplex.build(start, step, del);
    simplex.iterate(rq, konvge, kcount);
    *ynewlo = simplex.lowest(xmin);
    if (*icount > kcount) {
      *ifault = 2;
      return;
    }
    *ifault = 0;
    for (int i = 0; i < n && *ifault == 0; ++i) {
      const double delta = step[i] * kLocalStep;
      const double saved = xmin[i];
      xmin[i] = saved + delta;
      if (simplex.evaluate(xmin) < *ynewlo) {
        *ifault = 2;
        break;
      }
      xmin[i] = saved - delta;
      if (simplex.evaluate(xmin) < *ynewlo) {
        *ifault = 2;
        break;
      }
      xmin[i] = saved;
    }
    if (*ifault == 0) return;
    // A better point next to the minimum: start again from it with a small
    // simplex.
    std::copy(xmin, xmin + n, start);
    del = kLocalStep;
    ++*numres;
  }
}

void QovEvaluator::NelderMead(int n, double* start, double* xmin,
                              double* ynewlo, double reqmin, double* step,
                              int konvge, int kcount, int* icount, int* numres,
                              int* ifault) {
  QovNelderMeadMinimize(QovEvaluatorObjective(this), n, start, xmin, ynewlo, reqmin, step,
                        konvge, kcount, icount, numres, ifault);
}

// Values that are not finite, values outside their limits and a start that
// the network or the error models cannot score leave a search nothing to
// compare with: each is reported, the first two naming the parameter.
bool QovEvaluator::startIsEvaluable(double* score) {
  const std::vector<std::string> names = parameters->namesForPlainValues();
  const std::vector<double> values = parameters->plainValues();
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (std::isfinite(values[i])) continue;
    qovPrintError(
        "Parameter %s=%s is not a finite number; the calibration "
        "was not started.",
        names[i].c_str(), exactNumberText(values[i]).c_str());
    return false;
  }
  if (configured()) {
    for (const LimitCheck& check : limitChecks()) {
      if (check.holds()) continue;
      qovPrintError(
          "Parameter %s=%s lies outside its limits %s; the "
          "calibration was not started.",
          check.name.c_str(), exactNumberText(*check.slot).c_str(),
          check.bounds().c_str());
      return false;
    }
  }
  // With its diagnostics: they tell why the start cannot be scored.
  verbose = true;
  *score = evaluate();
  verbose = false;
  if (*score != kFailureValue) return true;
  qovPrintError(
      "The start values cannot be evaluated (%s); the calibration "
      "was not started.",
      failureReason().c_str());
  return false;
}

bool QovEvaluator::calibrate() {
  QovParameterManager* manager = parameterManager();
  if (manager == nullptr) {
    qovPrintErrorText("Evaluator was misconfigured.");
    return false;
  }
  const std::vector<std::string> names = manager->namesForPlainValues();
  verbose = false;
  // Only a search that would run needs a start (the simplex refuses no
  // parameters and a tolerance not above 0).
  const bool simplexRuns = nmActive && nmMaxRounds > 0 && nmTolerance > 0.0 &&
                           manager->numberOfParams() > 0;
  bool started = true;
  double score = 0.0;
  lastSearch = Search::kNone;
  if (psoActive || simplexRuns) started = startIsEvaluable(&score);
  // A swarm without a round keeps the start and its score.
  QovSearchEnd swarmEnd;
  swarmEnd.before = swarmEnd.best = score;
  if (started && psoActive && runParticleSwarm(this, &swarmEnd)) {
    lastSearch = Search::kSwarm;
    lastSearchEnd = swarmEnd;
    score = swarmEnd.best;
  }
  QovSearchEnd simplexEnd;
  if (started && nmActive &&
      runSimplexSeries(this, names, score, &simplexEnd)) {
    lastSearch = Search::kSimplex;
    lastSearchEnd = simplexEnd;
  }
  verbose = true;
  return started;
}

namespace {

// Why one search would not run, and what to change in its element; both
// empty when it would.
struct IdleSearch {
  std::string why;
  std::string change;
};

IdleSearch idleSearch(const char* element, bool active,
                      std::initializer_list<std::pair<const char*, double>>
                          counts) {
  const std::string tag = "<" + std::string(element) + ">";
  if (!active)
    return {tag + " is switched off", "set active=\"true\" in " + tag};
  for (const auto& count : counts) {
    if (count.second > 0.0) continue;
    const std::string setting = count.first;
    return {tag + " has " + setting + "=\"" + exactNumberText(count.second) +
                "\"",
            "give " + tag + " a " + setting + " above 0"};
  }
  return {};
}

}  // namespace

std::string QovEvaluator::searchlessCause() const {
  // The simplex refuses a tolerance of 0 (AS 47 needs one above 0).
  const IdleSearch simplex =
      idleSearch("nelder-mead", nmActive,
                 {{"maxnumrounds", nmMaxRounds}, {"tolerance", nmTolerance}});
  const IdleSearch swarm =
      idleSearch("particle-swarm", psoActive,
                 {{"size", psoSize}, {"maxnumrounds", psoMaxRounds}});
  if (simplex.why.empty() || swarm.why.empty()) return std::string();
  return simplex.why + " and " + swarm.why + "; to fit, " + simplex.change +
         " or " + swarm.change;
}

bool QovEvaluator::warnIfUnsettled(const std::string& subject,
                                   const std::string& fittedFile) const {
  const QovSearchEnd& end = lastSearchEnd;
  if (lastSearch == Search::kNone || !end.atCap ||
      !(end.lastImprovement() > nmTolerance))
    return false;
  const bool swarm = lastSearch == Search::kSwarm;
  const std::string what =
      swarm ? "round #" + std::to_string(end.round) : "its last run";
  const std::string again =
      fittedFile.empty() ? "Raise"
                         : "Run CAL again from the fitted file \"" +
                               qovEscapeText(fittedFile) + "\", or raise";
  std::printf(
      "[Warning]: %s stopped at maxnumrounds=\"%d\" %s while %s still "
      "improved the score by %g (to %.6g), more than tolerance=\"%g\"%s: "
      "the score has not settled. %s maxnumrounds in <%s>.\n",
      subject.c_str(), swarm ? psoMaxRounds : nmMaxRounds,
      swarm ? "particle swarm rounds" : "Nelder-Mead runs", what.c_str(),
      end.lastImprovement(), end.best, nmTolerance,
      swarm ? " of <nelder-mead>" : "", again.c_str(),
      swarm ? "particle-swarm" : "nelder-mead");
  return true;
}
