// A minimal model plug-in for the model factory's tests. The build makes
// several libraries from this file; the macros choose what each one
// exports:
//   QOV_TEST_TYPE        identifier string of the model type
//   QOV_TEST_MAJOR/MINOR interface version (no version exports if unset)
//   QOV_TEST_MARK        value of the parameter "mark", telling copies apart
//   QOV_TEST_NO_CREATE   leave out QovModelCreate
//   QOV_TEST_KERNEL_LAYOUT  the kernel fingerprint it reports (its own
//                        kernel's when unset; none with QOV_TEST_NO_LAYOUT)
//   QOV_TEST_THROW_IN_CREATE / QOV_TEST_THROW_IN_IDENTIFIER  throw from
//                        that export
//   QOV_TEST_COUT_FAILURE  print each step through std::cout and fail the
//                        step to this time with an error printed by the
//                        kernel's error function
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernellayout.h"
#include "model.h"

#ifdef QOV_TEST_COUT_FAILURE
#include <iostream>

#include "errorlog.h"
#endif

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

#ifdef QOV_TEST_COUT_FAILURE
  bool solve1Step(double t0, double t1, QovInitialValues* initialValues,
                  double minStep, double accuracy) override {
    std::cout << " step to " << t1;
    if (t1 >= QOV_TEST_COUT_FAILURE) {
      std::cout << '\n';
      qovPrintError("%s ran dry on its way to t=%g", QOV_TEST_TYPE, t1);
      return false;
    }
    return QovModel::solve1Step(t0, t1, initialValues, minStep, accuracy);
  }
#endif

 private:
  double amount;
  double inflow;
  double mark;
};

}  // namespace

extern "C" {

#ifndef QOV_TEST_NO_CREATE
QovModel* QovModelCreate() {
#ifdef QOV_TEST_THROW_IN_CREATE
  throw std::runtime_error("no memory for the test model");
#endif
  return new QovTestPluginModel();
}
#endif

void QovModelDestroy(QovModel* model) { delete model; }

std::string QovModelIdentifier() {
#ifdef QOV_TEST_THROW_IN_IDENTIFIER
  throw 42;
#endif
  return QOV_TEST_TYPE;
}

#ifndef QOV_TEST_NO_LAYOUT
std::uint64_t QovKernelLayout() {
#ifdef QOV_TEST_KERNEL_LAYOUT
  return QOV_TEST_KERNEL_LAYOUT;
#else
  return qovKernelLayout();
#endif
}
#endif

#ifdef QOV_TEST_MAJOR
int QovPluginMajorVersion() { return QOV_TEST_MAJOR; }
int QovPluginMinorVersion() { return QOV_TEST_MINOR; }
#endif

}  // extern "C"
