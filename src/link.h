// One connection of the network: carries a value from a model output or a
// data port to a model input or a data port, multiplied by a proportion.
#ifndef QOV_LINK_H_
#define QOV_LINK_H_

#include <string>
#include <vector>

class QovModel;

// A plain value: two pointers and a factor, resolved by name once when the
// link is established, so applying it costs a few loads and stores. The link
// owns nothing; the models and the data table own what it points to.
class QovLink {
 public:
  // Model output -> model input. A null model leaves the link reset.
  void establish(QovModel* from, const std::string& output, QovModel* to,
                 const std::string& input);
  // Data port -> model input.
  void establish(const double* port, QovModel* to, const std::string& input);
  // Model output -> data port.
  void establish(QovModel* from, const std::string& output, double* port);
  // Data port -> data port.
  void establish(const double* p, double* q);

  void setFixedProportion(double x);
  // Makes the proportion the ratio of the key's value in the destination
  // model to its value in the source model, recomputed at every application.
  void setKeyedProportion(const std::string& key);

  // One application is zerodest() on every link of a group, then linkadd()
  // on every link of it, so a destination fed by several links gets the sum.
  void zerodest() {
    if (dest != nullptr) *dest = 0.0;
    if (keyed) {
      const double s = *keyAtSource;
      proportion = (s != 0.0) ? *keyAtSubject / s : 1.0;
    }
  }
  void linkadd() {
    if (dest != nullptr && source != nullptr) *dest += proportion * *source;
  }

  QovModel* dependsOn() const { return dependsOnModel; }
  QovModel* subject() const { return subjectModel; }

  bool operator==(const QovLink& other) const;
  bool operator!=(const QovLink& other) const { return !(*this == other); }

  QovModel* dependsOnModel = nullptr;
  QovModel* subjectModel = nullptr;
  const double* source = nullptr;
  double* dest = nullptr;
  bool fixedProportion = false;
  double proportion = 1.0;
  bool keyed = false;
  const double* keyAtSubject = nullptr;
  const double* keyAtSource = nullptr;

 private:
  void reset();
};

// Applies a group of links: clears every destination, then adds every
// weighted source.
inline void QovApplyLinks(std::vector<QovLink>& group) {
  for (QovLink& link : group) link.zerodest();
  for (QovLink& link : group) link.linkadd();
}

#endif  // QOV_LINK_H_
