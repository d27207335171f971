// Files of the Monte Carlo samplers that other commands read: the column
// names of the sample file and the proposal matrix that one run of the
// adaptive Metropolis sampler leaves for the next; and the samplers'
// correlated proposal with its adaptation.
#ifndef QOV_SETUP_SAMPLERS_H_
#define QOV_SETUP_SAMPLERS_H_

#include <Eigen/Dense>
#include <string>
#include <vector>

// The name with its first "[" and its first "]" each replaced by "_", so a
// flagged name k[reach1] becomes the column name k_reach1_.
std::string replaceParentheses(std::string name);

// The number of rows and of columns on a line each, then every row as its
// entries in "%g", each followed by a tab.
std::string matrixText(const Eigen::MatrixXd& matrix);

// Writes matrixText to the file, a file of a fixed name (never a pipe or a
// device); false, with the message, when it cannot.
bool SaveMatrix(const Eigen::MatrixXd& matrix, const std::string& path);

// The matrix of a file in the form SaveMatrix writes; entries may be
// separated by any white space. Empty when the file cannot be read, when a
// size is not positive, or when it holds fewer numbers than its sizes say.
Eigen::MatrixXd LoadMatrix(const std::string& path);

// The correlated proposal of the samplers, y = x + factor z with z standard
// normal. The factor in force is the Cholesky factor of the covariance
// carried by the scale, and the three only ever change together.
struct QovProposal {
  Eigen::MatrixXd covariance;  // without the scale; empty until formed
  Eigen::MatrixXd cholesky;    // lower factor of the covariance
  Eigen::MatrixXd factor;      // in force; empty: the independent kernel
  double scale = 1.0;
};

// Makes a covariance fit for a proposal, in place, and returns its lower
// Cholesky factor. A parameter whose variance is 0 (it did not move) takes
// its previous variance; where that is 0 too, its row and column stay 0, as
// do the factor's, and proposals leave it where it is. When the rest has no
// proper factor, a ridge of 1e-6 of its diagonal is added, ten times more at
// every try, until it has one. Empty, with the covariance as it was, when an
// entry is not a finite number.
Eigen::MatrixXd properCovariance(Eigen::MatrixXd* covariance,
                                 const Eigen::VectorXd& previousVariance);

// The covariance of the states of one window of the adaptive Metropolis
// sampler: correlations capped at 0.95 (covarMatrix2), with the variances
// themselves on the diagonal, which covarMatrix2 shrinks as well, so that
// a capped pair keeps a correlation of sqrt(0.95) instead of 1.
Eigen::MatrixXd windowCovariance(
    const std::vector<std::vector<double>>& window);

// The adaptive Metropolis sampler's step at the end of a window of the
// burn-in, given the window's states and its acceptance rate: the window's
// covariance, made proper with the previous variances, is blended into the
// proposal's (0.9 old, 0.1 new), the scale narrows by 0.9 below 15 % and
// widens by 1.1 above 40 % within 1e-3 to 1e3, and the factor becomes that
// of scale^2 times the covariance. A window covariance that is not finite
// leaves covariance and Cholesky factor as they were.
void adaptMetropolisProposal(QovProposal* proposal,
                             const std::vector<std::vector<double>>& window,
                             double rate);

#endif  // QOV_SETUP_SAMPLERS_H_
