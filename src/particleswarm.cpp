#include "particleswarm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "errorlog.h"
#include "evaluator.h"
#include "model.h"
#include "outputprobe.h"
#include "sampleutils.h"

const char* const kQovCalibrationProgressFile = "_calibration_progress.tmp";

void QovBoundsList::add(double a, double b) {
  pairs.push_back(QovBounds{std::min(a, b), std::max(a, b)});
}

void QovAppendCalibrationRecord(const char* creator, int iteration,
                                const std::vector<std::string>& names,
                                const double* values, int count, double eval) {
  // Never a pipe, which could hold the search up: the record is left out.
  std::FILE* file = qovOpenRegularStream(kQovCalibrationProgressFile, "a");
  if (file == nullptr) return;
  // ctime's text ends with its own newline, so the record has an empty line
  // after the time.
  const std::time_t now = std::time(nullptr);
  char timeText[64];
  if (ctime_r(&now, timeText) == nullptr) timeText[0] = '\0';
  std::fprintf(file, "#BEGIN RECORD\n#time=%s\n#creator=%s\n#iteration=%d\n",
               timeText, creator, iteration);
  const int named = std::min(count, static_cast<int>(names.size()));
  for (int i = 0; i < named; ++i)
    std::fprintf(file, "\t%s: %g\n", names[i].c_str(), values[i]);
  std::fprintf(file, "#eval=[%g]\n#END RECORD\n", eval);
  std::fclose(file);
}

namespace {

// Uniform in [0, 1) from the runtime's generator, whatever its RAND_MAX.
double uniformDraw() {
  return std::rand() / (static_cast<double>(RAND_MAX) + 1.0);
}

// Working storage and moves of one search. Positions are normalised to the
// box: coordinate d maps to lower d + (upper d - lower d) * x. Everything is
// allocated here, once; an iteration allocates nothing.
class Swarm {
 public:
  Swarm(const QovObjective& objective, const QovBoundsList& bounds,
        int particles)
      : objective(objective),
        bounds(bounds),
        dims(bounds.size()),
        count(particles),
        reach(dims >= 1 ? std::min(particles, 2 * dims) : particles),
        x(static_cast<size_t>(count) * dims, 0.0),
        v(x.size(), 0.0),
        p(x.size(), 0.0),
        pbest(count, 0.0),
        current(count, 0.0),
        neighbours(reach + 1, 0),
        values(dims, 0.0) {}

  void initialise(const std::vector<double>& start);
  void evaluateAll(bool firstRound);
  void move();

  double bestValue() const { return pbest[best]; }
  // The last value of particle 0; in the first round that of the start.
  double firstValue() const { return current[0]; }
  // The parameter values of the global best's personal best position.
  const std::vector<double>& bestPoint() { return toValues(position(p, best)); }

 private:
  double* position(std::vector<double>& of, int particle) {
    return of.data() + static_cast<size_t>(particle) * dims;
  }
  const std::vector<double>& toValues(const double* normalised);
  int neighbourhoodBest(int particle);
  static double clampVelocity(double velocity) {
    return std::max(-kMaxVelocity, std::min(kMaxVelocity, velocity));
  }

  static constexpr double kMaxVelocity = 0.1;

  const QovObjective& objective;
  const QovBoundsList& bounds;
  const int dims;
  const int count;
  const int reach;  // neighbourhood size K; K + 1 particles are compared
  std::vector<double> x, v, p;  // count x dims, row per particle
  std::vector<double> pbest;
  std::vector<double> current;
  std::vector<int> neighbours;
  std::vector<double> values;  // handed to the objective
  int best = 0;
};

void Swarm::initialise(const std::vector<double>& start) {
  for (int i = 0; i < count; ++i) {
    double* xi = position(x, i);
    double* vi = position(v, i);
    double* pi = position(p, i);
    for (int d = 0; d < dims; ++d) {
      if (i == 0) {
        // A dimension with equal bounds has one value only; its normalised
        // start is 0 rather than 0 / 0.
        const double width = bounds[d].upper - bounds[d].lower;
        xi[d] = width != 0.0 ? (start[d] - bounds[d].lower) / width : 0.0;
      } else {
        xi[d] = uniformDraw();
      }
      pi[d] = xi[d];
      vi[d] = 0.1 * uniformDraw();
      if (uniformDraw() > 0.5) vi[d] = -vi[d];
    }
  }
}

const std::vector<double>& Swarm::toValues(const double* normalised) {
  for (int d = 0; d < dims; ++d)
    values[d] = bounds[d].lower +
                (bounds[d].upper - bounds[d].lower) * normalised[d];
  return values;
}

void Swarm::evaluateAll(bool firstRound) {
  for (int j = 0; j < count; ++j) {
    double* xj = position(x, j);
    const double value = objective(toValues(xj).data(), dims);
    current[j] = value;
    if (firstRound) {
      pbest[j] = value;
    } else if (pbest[j] > value) {
      pbest[j] = value;
      std::copy(xj, xj + dims, position(p, j));
      if (pbest[best] > value) best = j;
    }
  }
  if (firstRound) {
    best = 0;
    for (int j = 1; j < count; ++j)
      if (pbest[j] < pbest[best]) best = j;
  }
}

// The lowest personal best among particles k - K/2 ... k + K/2 (+1 for odd
// K) around the ring, the first in this order on ties.
int Swarm::neighbourhoodBest(int particle) {
  if (dims == 0) return best;
  for (int l = 0; l <= reach; ++l) {
    const int index = (particle - reach / 2 + l) % count;
    neighbours[l] = index < 0 ? index + count : index;
  }
  int chosen = neighbours[0];
  for (int l = 1; l <= reach; ++l)
    if (pbest[neighbours[l]] < pbest[chosen]) chosen = neighbours[l];
  return chosen;
}

void Swarm::move() {
  for (int k = 0; k < count; ++k) {
    const double* pNeighbour = position(p, neighbourhoodBest(k));
    const double* pk = position(p, k);
    double* xk = position(x, k);
    double* vk = position(v, k);
    for (int d = 0; d < dims; ++d) {
      const double inertia = 0.5 + 0.5 * uniformDraw();
      const double own = 2.0 * uniformDraw() * (pk[d] - xk[d]);
      const double social = 2.0 * uniformDraw() * (pNeighbour[d] - xk[d]);
      vk[d] = clampVelocity(inertia * vk[d] + own + social);
    }
    // Positions stay unclamped: the box only sets the start region and the
    // scale of the velocities.
    for (int d = 0; d < dims; ++d) xk[d] += vk[d];
  }
}

double evaluatorScore(void* context, const double* values, int count) {
  return static_cast<QovEvaluator*>(context)->evaluate(values, count);
}

}  // namespace

QovObjective QovEvaluatorObjective(QovEvaluator* evaluator) {
  return QovObjective{evaluatorScore, evaluator};
}

std::vector<double> QovParticleSwarmSearch(const QovObjective& objective,
                                           const QovBoundsList& bounds,
                                           const std::vector<double>& start,
                                           const std::vector<std::string>& names,
                                           int swarmSize, int maxIterations,
                                           int idleLimit, QovSearchEnd* end) {
  const int dims = bounds.size();
  std::vector<double> result(dims, 0.0);
  std::copy(start.begin(), start.begin() + std::min<size_t>(dims, start.size()),
            result.begin());
  if (swarmSize < 1 || maxIterations < 1) return result;

  Swarm swarm(objective, bounds, swarmSize);
  swarm.initialise(result);
  double remembered = 0.0;
  int idle = 0;
  QovSearchEnd ending;
  ending.atCap = true;
  for (int round = 0; round < maxIterations; ++round) {
    swarm.evaluateAll(round == 0);
    // Particle 0 has not moved yet: its value is the start's.
    const double before = round == 0 ? swarm.firstValue() : remembered;
    swarm.move();
    result = swarm.bestPoint();
    const double bestValue = swarm.bestValue();
    std::printf("PSO #%d", round);
    std::printf("\t[%lf]\n", bestValue);

    if (round == 0 || bestValue != remembered) {
      ending.round = round;
      ending.before = before;
      remembered = bestValue;
      idle = 0;
    } else {
      ++idle;
    }
    ending.best = bestValue;
    if (idle >= idleLimit) {
      ending.atCap = false;
      break;
    }
    QovAppendCalibrationRecord("particleswarm", round, names, result.data(),
                               dims, bestValue);
  }
  if (end != nullptr) *end = ending;
  return result;
}

std::vector<double> QovParticleSwarmOptimize(QovEvaluator* evaluator,
                                             QovBoundsList bounds,
                                             int swarmSize, int maxIterations,
                                             int idleLimit, QovSearchEnd* end) {
  std::printf("Running particle swarm optimization test.\n");
  if (evaluator == nullptr) {
    qovPrintErrorText("no evaluator specified for PSO optimization.");
    return {};
  }
  QovParameterManager* manager = evaluator->parameterManager();
  if (manager == nullptr) {
    qovPrintErrorText(
        "Evaluator does not have parameters for PSO optimization.");
    return {};
  }
  const std::vector<std::string> names = manager->namesForPlainValues();
  if (bounds.size() > static_cast<int>(names.size())) {
    qovPrintErrorText(
        "The count of parameter names does not match PSO bounds "
        "dimension.");
    return {};
  }
  const std::vector<double> start = manager->plainValues();
  std::srand(qovClockSeed(0));
  return QovParticleSwarmSearch(QovEvaluatorObjective(evaluator), bounds, start, names, swarmSize,
                                maxIterations, idleLimit, end);
}
