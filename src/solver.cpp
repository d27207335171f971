#include "solver.h"

#include <cstdio>
#include <utility>

#include "errorlog.h"
#include "model.h"

namespace {

// Position of model in list, or -1.
int indexOf(const std::vector<QovModel*>& list, const QovModel* model) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == model) return static_cast<int>(i);
  }
  return -1;
}

void appendOnce(std::vector<QovModel*>& list, QovModel* model) {
  if (model != nullptr && indexOf(list, model) < 0) list.push_back(model);
}

}  // namespace

QovSolver::QovSolver(std::vector<QovLink> linksIntoModels,
                     std::vector<QovLink> linksIntoData)
    : linksIn(std::move(linksIntoModels)), linksOut(std::move(linksIntoData)) {
  for (const QovLink& link : linksIn) {
    if (link.dependsOnModel != nullptr && link.subjectModel != nullptr) {
      modelLinks.push_back(link);
    }
  }
  buildOrder();
}

// Levels: a model's level is the length of the longest chain of model links
// from it down to a root (a model that feeds no other model). Models are
// stepped from the highest level down, so every model runs after all models
// that feed it. A loop makes levels grow without bound; reaching n levels
// proves one.
void QovSolver::buildOrder() {
  std::vector<QovModel*> models;
  for (const QovLink& link : linksIn) {
    appendOnce(models, link.subjectModel);
    appendOnce(models, link.dependsOnModel);
  }
  for (const QovLink& link : linksOut) appendOnce(models, link.dependsOnModel);
  const int n = static_cast<int>(models.size());
  // Data-to-data links alone carry no model to order.
  if (n == 0) return;

  // Model links as (destination, source) indexes, in link order.
  std::vector<std::pair<int, int>> edges;
  std::vector<int> feeds(n, 0);
  for (const QovLink& link : modelLinks) {
    const int to = indexOf(models, link.subjectModel);
    const int from = indexOf(models, link.dependsOnModel);
    edges.emplace_back(to, from);
    ++feeds[from];
  }

  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    if (feeds[i] == 0) roots.push_back(i);
  }
  if (roots.empty()) {
    qovPrintErrorText("Could not find the root of the model tree.");
    invalid = true;
    return;
  }

  std::vector<int> level(n, -1);
  int highest = 0;
  for (const int root : roots) {
    level[root] = 0;
    bool changed = true;
    for (int current = 0; changed; ++current) {
      changed = false;
      for (int k = 0; k < n; ++k) {
        if (level[k] != current) continue;
        for (const std::pair<int, int>& edge : edges) {
          if (edge.first != k) continue;
          const int u = edge.second;
          if (level[u] > current) continue;
          if (level[u] >= 0 && current >= n) {
            qovPrintErrorText("There is circular dependency between models.");
            printf("         Models %s and %s are parts of a loop.\n",
                   models[u]->modelId().c_str(), models[k]->modelId().c_str());
            invalid = true;
            return;
          }
          level[u] = current + 1;
          if (level[u] > highest) highest = level[u];
          changed = true;
        }
      }
    }
  }

  bool outsideReported = false;
  for (int j = 0; j < n; ++j) {
    if (level[j] >= 0) continue;
    if (!outsideReported) {
      qovPrintErrorText("There are models outside the network hierarchy:");
      outsideReported = true;
    }
    printf("\t#%d\t%s\n", j, models[j]->modelId().c_str());
  }

  for (int l = highest; l >= 0; --l) {
    for (int i = 0; i < n; ++i) {
      if (level[i] == l) orderedModels.push_back(models[i]);
    }
  }
}

void QovSolver::setMinStepLength(double x) {
  if (x > 0) {
    minStepLength = x;
  } else {
    printf("[Warning]: Invalid minimal step length value (%lf) for solver.\n",
           x);
  }
}

void QovSolver::setAccuracy(double x) {
  if (x > 0) {
    accuracy = x;
  } else {
    printf("[Warning]: Invalid accuracy value (%lf) for solver.\n", x);
  }
}

bool QovSolver::solve1Step(double t0, double t1, QovInitialValues* initials) {
  // A new run forgets the failures of the last one, even if its first step
  // fails below.
  if (initials != nullptr) notSolved.clear();
  if (t0 > t1) {
    qovPrintError("Time runs backwards from %lg to %lg.", t0, t1);
    return false;
  }

  // Every run starts from the initial values, also when its first interval
  // has no length (replicate rows at the start time): a model applies them
  // itself only when it integrates.
  if (initials != nullptr) {
    for (QovModel* model : orderedModels) model->setInitialValues(initials);
  }

  QovApplyLinks(linksIn);
  bool allSolved = true;
  for (QovModel* model : orderedModels) {
    if (!model->solve1Step(t0, t1, initials, minStepLength, accuracy)) {
      notSolved.push_back(model);
      allSolved = false;
    }
    // The whole group again, not just the model-to-model links: an input fed
    // by data and by a model must keep both contributions.
    QovApplyLinks(linksIn);
  }
  QovApplyLinks(linksOut);
  return allSolved;
}

QovModelState QovSolver::modelState() const {
  QovModelState state;
  for (QovModel* model : orderedModels) {
    const std::string id = model->modelId();
    if (id.empty()) continue;
    std::map<std::string, double>& values = state[id];
    values.clear();
    for (const std::string& name : model->variableNames()) {
      const double* member = model->routlet(name);
      values[name] = (member != nullptr) ? *member : 0.0;
    }
  }
  return state;
}

void QovSolver::setModelState(const QovModelState& state) {
  for (QovModel* model : orderedModels) {
    model->resetState();
    const QovModelState::const_iterator entry = state.find(model->modelId());
    if (entry == state.end()) {
      qovPrintError("No state information for %s.",
                    model->modelId().c_str());
      continue;
    }
    for (const std::string& name : model->variableNames()) {
      const std::map<std::string, double>::const_iterator value =
          entry->second.find(name);
      model->setStateVariable(
          name, value != entry->second.end() ? value->second : 0.0);
    }
  }
}
