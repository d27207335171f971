/*
 * Binds a link's two ends by name once, through the models' routlet and rwoutlet lookups, and sets
 * how its proportion is found. Every establish overload clears the link first, so a proportion
 * must be set after the link is established. A null end leaves a link that writes nothing when
 * applied.
 */
#include "link.h"

#include <cstdio>

#include "errorlog.h"
#include "model.h"

void QovLink::reset() { *this = QovLink(); }

void QovLink::establish(QovModel* from, const std::string& output,
                        QovModel* to, const std::string& input) {
  reset();
  if (from == nullptr || to == nullptr) return;
  dependsOnModel = from;
  source = from->routlet(output);
  subjectModel = to;
  dest = to->rwoutlet(input);
}

void QovLink::establish(const double* port, QovModel* to,
                        const std::string& input) {
  reset();
  if (port == nullptr || to == nullptr) return;
  source = port;
  subjectModel = to;
  dest = to->rwoutlet(input);
}

void QovLink::establish(QovModel* from, const std::string& output,
                        double* port) {
  reset();
  if (from == nullptr || port == nullptr) return;
  dependsOnModel = from;
  source = from->routlet(output);
  dest = port;
}

void QovLink::establish(const double* p, double* q) {
  reset();
  if (p == nullptr || q == nullptr) return;
  source = p;
  dest = q;
}

void QovLink::setFixedProportion(double x) {
  fixedProportion = true;
  proportion = x;
  keyed = false;
  keyAtSubject = nullptr;
  keyAtSource = nullptr;
}

// Keying needs both models, so it works only after the model-to-model establish. If either model
// lacks the key, the link stays unkeyed with proportion 1 and only the message reports it.
void QovLink::setKeyedProportion(const std::string& key) {
  fixedProportion = false;
  proportion = 1.0;
  keyed = false;
  keyAtSubject = nullptr;
  keyAtSource = nullptr;
  if (dependsOnModel != nullptr && subjectModel != nullptr) {
    const double* atSubject = subjectModel->routlet(key);
    const double* atSource = dependsOnModel->routlet(key);
    if (atSubject != nullptr && atSource != nullptr) {
      keyAtSubject = atSubject;
      keyAtSource = atSource;
      keyed = true;
      return;
    }
  }
  qovPrintError("Could not make link proportional to %s.", key.c_str());
}

// Pointers are compared by address, so two links are equal only when they are bound to the same
// storage, not when the values they point to agree.
bool QovLink::operator==(const QovLink& other) const {
  return dependsOnModel == other.dependsOnModel &&
         subjectModel == other.subjectModel && source == other.source &&
         dest == other.dest && fixedProportion == other.fixedProportion &&
         keyed == other.keyed && proportion == other.proportion &&
         keyAtSubject == other.keyAtSubject &&
         keyAtSource == other.keyAtSource;
}
