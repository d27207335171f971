// The optimisers of calibration and what they share: the objective they
// minimise, the box of the particle swarm, the calibration progress records,
// and the cores of the particle swarm and of the simplex. The cores take a
// plain objective so that they work on any function; the evaluator-facing
// entries (QovParticleSwarmOptimize here, QovEvaluator::NelderMead and
// QovEvaluator::calibrate in evaluator_calibration.cpp) bind them to
// QovEvaluator::evaluate.
#ifndef QOV_PARTICLESWARM_H_
#define QOV_PARTICLESWARM_H_

#include <string>
#include <vector>

#include "searchend.h"

class QovEvaluator;

// A function to minimise: one indirect call per evaluation, no allocation.
struct QovObjective {
  double (*function)(void* context, const double* values, int count);
  void* context;

  double operator()(const double* values, int count) const {
    return function(context, values, count);
  }
};

// The evaluator's score of a parameter set, evaluate(values, count), which
// writes the values into its parameter manager first.
QovObjective QovEvaluatorObjective(QovEvaluator* evaluator);

// Lower and upper bound of one dimension of the particle swarm's box.
struct QovBounds {
  double lower;
  double upper;
};

// One bound pair per parameter, in plain-value order.
class QovBoundsList {
 public:
  // Appends the pair ordered, smaller first.
  void add(double a, double b);

  int size() const { return static_cast<int>(pairs.size()); }
  const QovBounds& operator[](int i) const { return pairs[i]; }

 private:
  std::vector<QovBounds> pairs;
};

// The calibration progress file, in the working directory.
extern const char* const kQovCalibrationProgressFile;

// Appends one record of a best parameter set to the progress file: the first
// count names with the values, and the score. The record is skipped without
// a message when the file cannot be opened.
void QovAppendCalibrationRecord(const char* creator, int iteration,
                                const std::vector<std::string>& names,
                                const double* values, int count, double eval);

// Particle swarm over the box of 'bounds' (ring neighbourhood, randomised
// inertia, velocities clamped in box-normalised coordinates), evaluating
// through evaluator->evaluate(values, D). Returns the best point, one value
// per bound, or an empty vector after an error. The parameter manager is
// left with the values of the last evaluation; the caller writes the result.
// 'end', when given, receives how the search ended.
std::vector<double> QovParticleSwarmOptimize(QovEvaluator* evaluator,
                                             QovBoundsList bounds,
                                             int swarmSize, int maxIterations,
                                             int idleLimit,
                                             QovSearchEnd* end = nullptr);

// The swarm itself, drawing from the runtime's generator as seeded by the
// caller. Particle 0 starts at 'start' (at least as many values as bounds);
// 'names' label the progress records. Without an iteration or a particle the
// result is the start point. 'end', when given, receives how the search
// ended; round 0 improves on the score of the start point.
std::vector<double> QovParticleSwarmSearch(const QovObjective& objective,
                                           const QovBoundsList& bounds,
                                           const std::vector<double>& start,
                                           const std::vector<std::string>& names,
                                           int swarmSize, int maxIterations,
                                           int idleLimit,
                                           QovSearchEnd* end = nullptr);

// Nelder-Mead simplex, Applied Statistics algorithm 47 (O'Neill 1971), on
// any objective; QovEvaluator::NelderMead binds it to the evaluator. The
// arguments are those of AS 47: start is overwritten at restarts, xmin and
// ynewlo receive the best point and its value, icount counts evaluations,
// numres restarts; ifault 0 on success, 1 for invalid input (nothing else is
// done), 2 when more than kcount evaluations were needed.
void QovNelderMeadMinimize(const QovObjective& objective, int n, double* start,
                           double* xmin, double* ynewlo, double reqmin,
                           const double* step, int konvge, int kcount,
                           int* icount, int* numres, int* ifault);

#endif  // QOV_PARTICLESWARM_H_
