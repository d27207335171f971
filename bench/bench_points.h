// The parameter points of pond_points.txt (shared with the deSolve side of
// bench/side_by_side.sh), read by name.
#ifndef QOV_BENCH_BENCH_POINTS_H_
#define QOV_BENCH_BENCH_POINTS_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model.h"

namespace qovbench {

// Parameter names and values of one row of the points file.
struct Point {
  std::vector<std::string> names;
  std::vector<double> values;
};

inline bool readPoint(const std::string& name, Point* point) {
  std::ifstream in(QOV_BENCH_POINTS);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "point") {
      for (std::string n; fields >> n;) point->names.push_back(n);
      continue;
    }
    if (first != name) continue;
    for (double v; fields >> v;) point->values.push_back(v);
    return !point->names.empty() &&
           point->values.size() == point->names.size();
  }
  return false;
}

// The point's values of the parameters the model has.
inline void setPoint(QovModel& model, const Point& point) {
  for (size_t i = 0; i < point.names.size(); ++i) {
    if (model.hasValueForParam(point.names[i]))
      model.setValueForParam(point.values[i], point.names[i]);
  }
}

}  // namespace qovbench

#endif  // QOV_BENCH_BENCH_POINTS_H_
