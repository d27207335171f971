// How a search of the calibration ended, shared by the evaluator, which
// keeps it for its warning, and the optimisers, which fill it.
#ifndef QOV_SEARCHEND_H_
#define QOV_SEARCHEND_H_

// A search settled when it stopped by its own rule (the simplex's
// tolerance, the swarm's idle rounds); one that ran up to its cap of rounds
// may still have been improving: 'before' is the best score before its last
// improving run or round (the swarm's 'round'), 'best' the score it ended
// with.
struct QovSearchEnd {
  bool atCap = false;
  int round = 0;
  double before = 0.0;
  double best = 0.0;

  double lastImprovement() const { return before - best; }
};

#endif  // QOV_SEARCHEND_H_
