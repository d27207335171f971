// Kernel density on a fixed grid and local weighted regression.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "sampleutils.h"

namespace {

const int kGridSize = 512;
const double kInvSqrt2Pi = 0.3989422804014327;

bool isNan(double x) { return std::isnan(x); }

// Index of the grid segment that serves v, clamped in double precision so
// that far-away or non-finite points never reach an integer conversion.
int segmentFor(double v, double lo, double step) {
  const double k = (v - lo) / step;
  if (!(k >= 0.0)) return 0;
  if (k >= kGridSize - 1) return kGridSize - 2;
  return static_cast<int>(k);
}

}  // namespace

std::vector<double> density(std::vector<double> sample,
                            const std::vector<double>& points) {
  sample.erase(std::remove_if(sample.begin(), sample.end(), isNan),
               sample.end());
  if (sample.empty() || points.empty()) return {};

  const double n = static_cast<double>(sample.size());
  std::sort(sample.begin(), sample.end());
  const double q3 = quantile(sample, 0.75, 7, true);
  const double q1 = quantile(sample, 0.25, 7, true);
  const double bw = 1.06 * ((q3 - q1) / 1.34) * std::pow(n, -0.2);
  if (!(bw > 0.0) || !std::isfinite(bw)) return {};

  const double lo = min(&sample);
  const double hi = max(&sample);
  const double step = (hi - lo) / (kGridSize - 1);
  if (!(step > 0.0) || !std::isfinite(step)) return {};

  std::vector<double> grid(kGridSize);
  std::vector<double> f(kGridSize, 0.0);
  double g = lo;
  for (int i = 0; i < kGridSize; ++i) {
    grid[i] = g;
    double total = 0.0;
    for (double x : sample) {
      const double z = (g - x) / bw;
      total += (1.0 / n) * kInvSqrt2Pi * std::exp(-z * z / 2.0);
    }
    f[i] = total;
    g += step;
  }

  const double mass = step * sum(&f);
  if (mass == 0.0) return {};
  for (double& value : f) value /= mass;

  std::vector<double> result;
  result.reserve(points.size());
  for (double v : points) {
    const int k = segmentFor(v, lo, step);
    const double slope = (f[k + 1] - f[k]) / (grid[k + 1] - grid[k]);
    result.push_back(f[k] + slope * (v - grid[k]));
  }
  return result;
}

namespace {

// The fitted value at xo of a tricube-weighted straight line through the
// points [first, last] of the ascending pairs.
double localLinearFit(const std::vector<std::pair<double, double>>& pts,
                      long first, long last, double xo) {
  double dmax = 0.0;
  for (long l = first; l <= last; ++l) {
    dmax = std::max(dmax, std::fabs(pts[l].first - xo));
  }
  // Coordinates centred on xo: the fitted value is the intercept, and the
  // normal equations do not lose digits to a large offset of x.
  double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (long l = first; l <= last; ++l) {
    const double dx = pts[l].first - xo;
    const double r = std::fabs(dx) / dmax;
    const double t = 1.0 - r * r * r;
    const double w = t * t * t;
    sw += w;
    sx += w * dx;
    sy += w * pts[l].second;
    sxx += w * dx * dx;
    sxy += w * dx * pts[l].second;
  }
  const double e = sw * sxx - sx * sx;
  // A window with fewer than two weighted abscissas has no line through it;
  // rounding would otherwise leave a tiny e and an arbitrary value.
  if (!(e > 1e-12 * sw * sxx)) return std::numeric_limits<double>::quiet_NaN();
  return (sy * sxx - sx * sxy) / e;
}

}  // namespace

std::vector<double> loess(const std::vector<double>* x,
                          const std::vector<double>* y,
                          const std::vector<double>* xout, double span) {
  if (xout == nullptr) return {};
  std::vector<double> result(xout->size(), 0.0);

  // Complete pairs only, in ascending order of x: the window search below
  // relies on the order.
  std::vector<std::pair<double, double>> pts;
  if (x != nullptr && y != nullptr) {
    const size_t count = std::min(x->size(), y->size());
    pts.reserve(count);
    for (size_t l = 0; l < count; ++l) {
      if (std::isnan((*x)[l]) || std::isnan((*y)[l])) continue;
      pts.emplace_back((*x)[l], (*y)[l]);
    }
  }
  std::stable_sort(pts.begin(), pts.end(),
                   [](const std::pair<double, double>& p,
                      const std::pair<double, double>& q) {
                     return p.first < q.first;
                   });

  const long n = static_cast<long>(pts.size());
  const double mReal = std::floor(static_cast<double>(n) * span);
  long m = 0;
  if (mReal >= static_cast<double>(n)) {
    m = n;
  } else if (mReal > 0.0) {
    m = static_cast<long>(mReal);
  }

  for (size_t o = 0; o < xout->size(); ++o) {
    const double xo = (*xout)[o];
    if (n == 0) {
      result[o] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    // Shrink [k, j] from the end farther from xo down to m + 1 points (m on
    // a tie at the last step).
    long k = 0;
    long j = n - 1;
    while (j - k > m) {
      const double dk = std::fabs(pts[k].first - xo);
      const double dj = std::fabs(pts[j].first - xo);
      if (dk > dj) {
        ++k;
      } else if (dj > dk) {
        --j;
      } else {
        ++k;
        --j;
      }
    }
    result[o] = localLinearFit(pts, k, j, xo);
  }
  return result;
}
