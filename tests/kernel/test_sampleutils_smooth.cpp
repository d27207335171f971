// Kernel density and local regression.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sampleutils.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kPi = 3.14159265358979323846;

// A deterministic standard normal sample: the quantiles at (i + 0.5) / n.
std::vector<double> normalScores(int n) {
  std::vector<double> x;
  for (int i = 0; i < n; ++i) {
    // Invert Phi by bisection on erfc, independent of the kernel's inverse.
    const double p = (i + 0.5) / n;
    double lo = -10, hi = 10;
    for (int k = 0; k < 100; ++k) {
      const double mid = (lo + hi) / 2;
      if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p) lo = mid; else hi = mid;
    }
    x.push_back((lo + hi) / 2);
  }
  return x;
}

TEST(Density, NoEstimateGivesAnEmptyResult) {
  EXPECT_TRUE(density({}, {0.0}).empty());
  EXPECT_TRUE(density({1, 2, 3}, {}).empty());
  EXPECT_TRUE(density({kNaN, kNaN}, {0.0}).empty());
  // The middle half is a single value: zero bandwidth.
  EXPECT_TRUE(density({1, 5, 5, 5, 5, 5, 9}, {5.0}).empty());
}

TEST(Density, NormalSampleGivesTheSmoothedNormalDensity) {
  const int n = 2000;
  const std::vector<double> sample = normalScores(n);
  const std::vector<double> f = density(sample, {0.0, 1.0, -2.0});
  ASSERT_EQ(f.size(), 3u);
  // The Gaussian kernel smooths N(0, 1) into N(0, 1 + bw^2).
  const double iqr = 2 * 0.6744897501960817;
  const double bw = 1.06 * iqr / 1.34 * std::pow(n, -0.2);
  const double v = 1 + bw * bw;
  const double points[3] = {0.0, 1.0, -2.0};
  for (int i = 0; i < 3; ++i) {
    const double expected =
        std::exp(-points[i] * points[i] / (2 * v)) / std::sqrt(2 * kPi * v);
    EXPECT_NEAR(f[i], expected, 0.005) << points[i];
  }
}

TEST(Density, GridValuesSumToOneOverTheStep) {
  const std::vector<double> sample = {0.3, 1.1, 1.9, 2.2, 2.8, 4.0, 5.5, 7.0};
  const double lo = 0.3;
  const double step = (7.0 - 0.3) / 511;
  std::vector<double> grid;
  double g = lo;
  for (int i = 0; i < 512; ++i) {
    grid.push_back(g);
    g += step;
  }
  const std::vector<double> f = density(sample, grid);
  ASSERT_EQ(f.size(), 512u);
  double total = 0;
  for (double x : f) total += x;
  EXPECT_NEAR(total * step, 1.0, 1e-9);

  // Below the smallest value the first segment's line is extended.
  const std::vector<double> outside = density(sample, {lo - step});
  EXPECT_NEAR(outside[0], 2 * f[0] - f[1], 1e-9);
}

TEST(Density, MissingValuesAreLeftOut) {
  const std::vector<double> clean = {1, 2, 2.5, 4, 7};
  const std::vector<double> withNaN = {kNaN, 1, 2, kNaN, 2.5, 4, 7, kNaN};
  const std::vector<double> points = {0.5, 2, 3.3, 8};
  EXPECT_EQ(density(withNaN, points), density(clean, points));
}

TEST(Density, FarAndNonFinitePointsGetAValueEach) {
  const std::vector<double> sample = {1, 2, 2.5, 4, 7};
  const std::vector<double> f =
      density(sample, {1e300, -1e300, kInf, -kInf, kNaN, 3.0});
  ASSERT_EQ(f.size(), 6u);
  EXPECT_TRUE(std::isnan(f[4]));
  EXPECT_TRUE(std::isfinite(f[5]));
}

// ---------------------------------------------------------------------------
// loess
// ---------------------------------------------------------------------------

TEST(Loess, StraightLineIsReproduced) {
  // Unsorted abscissas with missing pairs mixed in.
  const std::vector<double> x = {3, 0.5, kNaN, 9, 1, 7.5, 4, 2, 6, 8, 5, 10};
  std::vector<double> y;
  for (double xi : x) y.push_back(2.5 * xi - 1);
  y[4] = kNaN;  // the pair at x = 1 drops out
  const std::vector<double> xout = {0.5, 2.2, 5.2, 6.7, 10, -3, 14};
  for (double span : {0.25, 0.5, 1.0}) {
    const std::vector<double> fit = loess(&x, &y, &xout, span);
    ASSERT_EQ(fit.size(), xout.size());
    for (size_t i = 0; i < xout.size(); ++i) {
      EXPECT_NEAR(fit[i], 2.5 * xout[i] - 1, 1e-9)
          << "span " << span << " x " << xout[i];
    }
  }
}

TEST(Loess, FarthestWindowPointHasNoWeight) {
  // n = 8, span 0.25: windows of three points. At 3.2 the window is
  // {2, 3, 4}; the point at 2 is the farthest and weighs nothing, so the
  // outlier there does not move the line through (3, 3) and (4, 4).
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> y = x;
  y[2] = 100;
  const std::vector<double> xout = {3.2};
  const std::vector<double> fit = loess(&x, &y, &xout, 0.25);
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_NEAR(fit[0], 3.2, 1e-12);
}

TEST(Loess, DegenerateFitsGiveNaN) {
  const std::vector<double> empty;
  const std::vector<double> xout = {1.0};
  const std::vector<double> fit = loess(&empty, &empty, &xout, 0.5);
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_TRUE(std::isnan(fit[0]));

  // At 3 the window {2, 3, 4} has weights 0, 1, 0: no line.
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> at3 = {3.0};
  EXPECT_TRUE(std::isnan(loess(&x, &x, &at3, 0.25)[0]));

  // Every point at distance 0.
  const std::vector<double> same = {2, 2, 2};
  const std::vector<double> at2 = {2.0};
  EXPECT_TRUE(std::isnan(loess(&same, &same, &at2, 1.0)[0]));
}

TEST(Loess, OddSpansAndLengthsAreSafe) {
  const std::vector<double> x = {0, 1, 2, 3, 4, 5};
  const std::vector<double> y = {1, 3, 5};  // shorter: only three pairs
  const std::vector<double> xout = {1.5, kNaN};
  for (double span : {0.0, -1.0, 1e300, kInf, kNaN}) {
    EXPECT_EQ(loess(&x, &y, &xout, span).size(), 2u);
  }
  EXPECT_NEAR(loess(&x, &y, &xout, 1.0)[0], 4.0, 1e-12);
  EXPECT_TRUE(loess(&x, &y, nullptr, 0.5).empty());
}

}  // namespace
