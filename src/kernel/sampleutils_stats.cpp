// Descriptive statistics over series in which NaN marks a missing value.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "sampleutils.h"

double average(const std::vector<double>* v) { return average(v, 0); }

// Each term is divided by n before summing so that large values do not
// overflow the running sum.
double average(const std::vector<double>* v, int first) {
  const size_t n = v->size();
  const size_t start = first > 0 ? static_cast<size_t>(first) : 0;
  if (start > n) return 0.0;
  const double count = static_cast<double>(n);
  double total = 0.0;
  size_t missing = 0;
  for (size_t i = start; i < n; ++i) {
    const double x = (*v)[i];
    if (std::isnan(x)) {
      ++missing;
    } else {
      total += x / count;
    }
  }
  // n / used is 1 without missing values, so the sum is scaled exactly.
  return total * (count / static_cast<double>(n - start - missing));
}

double sum(const std::vector<double>* v) {
  double total = 0.0;
  for (double x : *v) {
    if (!std::isnan(x)) total += x;
  }
  return total;
}

double min(const std::vector<double>* v) {
  double result = DBL_MAX;
  for (double x : *v) {
    if (std::isfinite(x) && x < result) result = x;
  }
  return result;
}

double max(const std::vector<double>* v) {
  double result = -DBL_MAX;
  for (double x : *v) {
    if (std::isfinite(x) && x > result) result = x;
  }
  return result;
}

double sumsquares(const std::vector<double>* v) {
  double total = 0.0;
  for (double x : *v) {
    if (!std::isnan(x)) total += x * x;
  }
  return total;
}

double variance(const std::vector<double>* v) {
  size_t count = 0;
  for (double x : *v) {
    if (!std::isnan(x)) ++count;
  }
  if (count == 0) return 0.0;
  const double m = average(v);
  const double divisor = static_cast<double>(count) - 1.0;
  double total = 0.0;
  for (double x : *v) {
    if (!std::isnan(x)) total += (x - m) * (x - m) / divisor;
  }
  return total;
}

double correlation(const std::vector<double>* x,
                   const std::vector<double>* y) {
  const size_t m = std::min(x->size(), y->size());
  if (m == 0) return 0.0;
  const double mx = average(x);
  const double my = average(y);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const double xi = (*x)[i];
    const double yi = (*y)[i];
    if (std::isnan(xi) || std::isnan(yi)) continue;
    sxy += (xi - mx) * (yi - my);
    sxx += (xi - mx) * (xi - mx);
    syy += (yi - my) * (yi - my);
  }
  if (sxx == 0.0 || syy == 0.0) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

double covariance(const std::vector<double>* x, const std::vector<double>* y,
                  int first) {
  const size_t m = std::min(x->size(), y->size());
  if (m == 0) return 0.0;
  const double mx = average(x, first);
  const double my = average(y, first);
  double total = 0.0;
  size_t pairs = 0;
  for (size_t i = first > 0 ? static_cast<size_t>(first) : 0; i < m; ++i) {
    const double xi = (*x)[i];
    const double yi = (*y)[i];
    if (std::isnan(xi) || std::isnan(yi)) continue;
    total += (xi - mx) * (yi - my);
    ++pairs;
  }
  return pairs == 0 ? 0.0 : total / static_cast<double>(pairs);
}

double covariance(const std::vector<double>* x,
                  const std::vector<double>* y) {
  return covariance(x, y, 0);
}

// Hyndman and Fan's sample quantiles. h is the 1-based position among the
// order statistics x_1 ... x_n (with x_0 = x_1 and x_(n+1) = x_n), and the
// result is x_j + (x_(j+1) - x_j) * gamma with j = floor(h), g = h - j.
double quantile(std::vector<double> v, double p, unsigned short type,
                bool sorted) {
  // (n + b) p + a gives h for each type.
  struct Position {
    double a;
    double b;
  };
  static const Position kPositions[9] = {
      {0.0, 0.0},   {0.0, 0.0},   {-0.5, 0.0},      {0.0, 0.0},
      {0.5, 0.0},   {0.0, 1.0},   {1.0, -1.0},      {1.0 / 3.0, 1.0 / 3.0},
      {3.0 / 8.0, 0.25}};

  v.erase(std::remove_if(v.begin(), v.end(),
                         [](double x) { return std::isnan(x); }),
          v.end());
  if (v.empty()) return 0.0;
  if (!sorted) std::sort(v.begin(), v.end());
  if (type < 1 || type > 9) return 0.0;
  if (std::isnan(p)) return p;

  const size_t n = v.size();
  const Position& row = kPositions[type - 1];
  const double h = (static_cast<double>(n) + row.b) * p + row.a;
  // The discontinuous types decide on g = 0 exactly; a position such as
  // 25 * (7 / 25.0) = 7.000000000000001 is meant to be whole.
  const bool discontinuous = type <= 3;
  const double fuzz =
      discontinuous ? 4.0 * DBL_EPSILON * std::max(1.0, std::fabs(h)) : 0.0;
  if (h + fuzz < 1.0) return v.front();
  if (h + fuzz >= static_cast<double>(n)) return v.back();

  const double jd = std::floor(h + fuzz);
  double g = h - jd;
  if (discontinuous && g <= fuzz) g = 0.0;
  const size_t j = static_cast<size_t>(jd);  // 1 <= j <= n - 1

  double gamma;
  switch (type) {
    case 1:
      gamma = g > 0.0 ? 1.0 : 0.0;
      break;
    case 2:
      gamma = g > 0.0 ? 1.0 : 0.5;
      break;
    case 3:
      gamma = (g == 0.0 && j % 2 == 0) ? 0.0 : 1.0;
      break;
    default:
      gamma = g;
      break;
  }
  const double lower = v[j - 1];
  const double upper = v[j];
  if (gamma == 0.0) return lower;
  if (gamma == 1.0) return upper;
  return lower + (upper - lower) * gamma;
}

double** AllocMatrix(int n) {
  if (n <= 0) return nullptr;
  double** rows = new double*[n];
  for (int i = 0; i < n; ++i) rows[i] = new double[n]();
  return rows;
}

void DeleteMatrix(double** m, int n) {
  if (m == nullptr) return;
  for (int i = 0; i < n; ++i) delete[] m[i];
  delete[] m;
}
