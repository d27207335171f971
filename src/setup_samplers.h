// Files of the Monte Carlo samplers that other commands read: the column
// names of the sample file and the proposal matrix that one run of the
// adaptive Metropolis sampler leaves for the next.
#ifndef QOV_SETUP_SAMPLERS_H_
#define QOV_SETUP_SAMPLERS_H_

#include <Eigen/Dense>
#include <string>

// The name with its first "[" and its first "]" each replaced by "_", so a
// flagged name k[reach1] becomes the column name k_reach1_.
std::string replaceParentheses(std::string name);

// The number of rows and of columns on a line each, then every row as its
// entries in "%g", each followed by a tab.
std::string matrixText(const Eigen::MatrixXd& matrix);

// Writes matrixText to the file; false, with the message, when it cannot.
bool SaveMatrix(const Eigen::MatrixXd& matrix, const std::string& path);

// The matrix of a file in the form SaveMatrix writes; entries may be
// separated by any white space. Empty when the file cannot be read, when a
// size is not positive, or when it holds fewer numbers than its sizes say.
Eigen::MatrixXd LoadMatrix(const std::string& path);

#endif  // QOV_SETUP_SAMPLERS_H_
