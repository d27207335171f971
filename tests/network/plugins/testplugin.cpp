// A minimal model plug-in for the model factory's tests. The build makes
// several libraries from this file; the macros choose what each one
// exports:
//   QOV_TEST_TYPE        identifier string of the model type
//   QOV_TEST_MAJOR/MINOR interface version (no version exports if unset)
//   QOV_TEST_MARK        value of the parameter "mark", telling copies apart
//   QOV_TEST_NO_CREATE   leave out QovModelCreate
#include <string>

#include "model.h"

namespace {

class QovTestPluginModel : public QovModel {
 public:
  QovTestPluginModel() : QovModel(QOV_TEST_TYPE) {
    defineVariable(&amount, "amount", false);
    defineInput(&inflow, "inflow");
    defineParam(&mark, "mark");
    mark = QOV_TEST_MARK;
  }
  void modelFunction(double) override { d(amount) = inflow; }

 private:
  double amount;
  double inflow;
  double mark;
};

}  // namespace

extern "C" {

#ifndef QOV_TEST_NO_CREATE
QovModel* QovModelCreate() { return new QovTestPluginModel(); }
#endif

void QovModelDestroy(QovModel* model) { delete model; }

std::string QovModelIdentifier() { return QOV_TEST_TYPE; }

#ifdef QOV_TEST_MAJOR
int QovPluginMajorVersion() { return QOV_TEST_MAJOR; }
int QovPluginMinorVersion() { return QOV_TEST_MINOR; }
#endif

}  // extern "C"
