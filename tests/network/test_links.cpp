// Links: how each kind is wired, how a group sums into shared destinations,
// and how fixed and keyed proportions behave.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "link.h"
#include "model.h"

namespace {

// Outputs out2 = 2 and out3 = 3, one input, and a key that is a parameter.
class LinkTestModel : public QovModel {
 public:
  // The outputs are given their values after they are defined, so links that read them find 2 and
  // 3.
  LinkTestModel() : QovModel("link_test") {
    defineVariable(&out2, "out2", false);
    defineVariable(&out3, "out3", false);
    defineInput(&in, "in");
    defineParam(&key, "key");
    out2 = 2.0;
    out3 = 3.0;
  }
  // Nothing is computed; these tests use the model only for its named variables, input and
  // parameter.
  void modelFunction(double) override {}

  double out2, out3, in, key;
};

// dependsOn() is the model the value comes from and subject() the model it goes to; a plain double
// at either end gives null there.
TEST(QovLinkTest, EstablishWiresEachKind) {
  LinkTestModel a, b;
  double port = 7.0, target = 0.0;

  QovLink modelToModel;
  modelToModel.establish(&a, "out2", &b, "in");
  EXPECT_EQ(modelToModel.dependsOn(), &a);
  EXPECT_EQ(modelToModel.subject(), &b);
  EXPECT_EQ(modelToModel.source, &a.out2);
  EXPECT_EQ(modelToModel.dest, &b.in);

  QovLink dataToModel;
  dataToModel.establish(&port, &b, "in");
  EXPECT_EQ(dataToModel.dependsOn(), nullptr);
  EXPECT_EQ(dataToModel.subject(), &b);
  EXPECT_EQ(dataToModel.source, &port);
  EXPECT_EQ(dataToModel.dest, &b.in);

  QovLink modelToData;
  modelToData.establish(&a, "out3", &target);
  EXPECT_EQ(modelToData.dependsOn(), &a);
  EXPECT_EQ(modelToData.subject(), nullptr);
  EXPECT_EQ(modelToData.source, &a.out3);
  EXPECT_EQ(modelToData.dest, &target);

  QovLink dataToData;
  dataToData.establish(&port, &target);
  EXPECT_EQ(dataToData.source, &port);
  EXPECT_EQ(dataToData.dest, &target);
  EXPECT_EQ(dataToData.dependsOn(), nullptr);
  EXPECT_EQ(dataToData.subject(), nullptr);
}

// Keyed mode is switched on first, so the check below shows establish clears it along with the
// ends.
TEST(QovLinkTest, EstablishResetsEverythingFirst) {
  LinkTestModel a, b;
  QovLink link;
  link.establish(&a, "out2", &b, "in");
  link.setKeyedProportion("key");
  ASSERT_TRUE(link.keyed);

  // A missing model leaves the link as a fresh one.
  link.establish(nullptr, "out2", &b, "in");
  EXPECT_TRUE(link == QovLink());
  EXPECT_EQ(link.proportion, 1.0);
  EXPECT_FALSE(link.keyed);
  EXPECT_FALSE(link.fixedProportion);
}

// A destination name must be an input, while a source may be a variable or a parameter.
TEST(QovLinkTest, UnknownNamesLeaveEndsUnset) {
  LinkTestModel a, b;
  QovLink link;
  link.establish(&a, "out2", &b, "out3");  // a variable is not an input
  EXPECT_EQ(link.dest, nullptr);
  EXPECT_NE(link.source, nullptr);
  link.establish(&a, "key", &b, "in");  // a parameter is a readable output
  EXPECT_EQ(link.source, &a.key);
}

// With the output name unknown the source stays unset. The destination is still zeroed on each
// application, so old values never survive.
TEST(QovLinkTest, UnknownOutputClearsTheInputAtEveryApplication) {
  LinkTestModel a, b;
  std::vector<QovLink> group(1);
  group[0].establish(&a, "nothing", &b, "in");
  b.in = 7.0;
  QovApplyLinks(group);
  EXPECT_EQ(b.in, 0.0);
  b.in = 4.0;
  QovApplyLinks(group);
  EXPECT_EQ(b.in, 0.0);
}

// Each application first zeroes every destination of the group and then adds each source into it:
// 2 + 3 = 5. The stale 100 is dropped, and a second call gives 5 again instead of 10.
TEST(QovLinkTest, LinksIntoOneInputSum) {
  LinkTestModel a, b;
  std::vector<QovLink> group(2);
  group[0].establish(&a, "out2", &b, "in");
  group[1].establish(&a, "out3", &b, "in");
  b.in = 100.0;  // stale value from an earlier step
  QovApplyLinks(group);
  EXPECT_EQ(b.in, 5.0);
  QovApplyLinks(group);  // applying again does not accumulate
  EXPECT_EQ(b.in, 5.0);
}

// Trace: 3 × 0.5 = 1.5 from the model, plus 10 × −0.25 = −2.5 from the port, giving −1.0. Negative
// factors are accepted.
TEST(QovLinkTest, FixedProportionScalesAndSums) {
  LinkTestModel a, b;
  double port = 10.0;
  std::vector<QovLink> group(2);
  group[0].establish(&a, "out3", &b, "in");
  group[0].setFixedProportion(0.5);
  group[1].establish(&port, &b, "in");
  group[1].setFixedProportion(-0.25);
  QovApplyLinks(group);
  EXPECT_DOUBLE_EQ(b.in, 1.5 - 2.5);
}

struct KeyCase {
  const char* name;
  double keyAtSource;
  double keyAtSubject;
  double expectedInput;  // from out3 = 3
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class QovKeyedLinkTest : public testing::TestWithParam<KeyCase> {};

// The factor is the subject's key divided by the source's key. Ratio case: 3 × 2 / 4 = 1.5. A zero
// source key counts as factor 1, so the result is 3. A zero subject key gives 0, and a NaN source
// key makes the input NaN.
TEST_P(QovKeyedLinkTest, ProportionIsTheRatioOfTheKeys) {
  const KeyCase& c = GetParam();
  LinkTestModel a, b;
  std::vector<QovLink> group(1);
  group[0].establish(&a, "out3", &b, "in");
  group[0].setKeyedProportion("key");
  ASSERT_TRUE(group[0].keyed);
  a.key = c.keyAtSource;
  b.key = c.keyAtSubject;
  QovApplyLinks(group);
  if (std::isnan(c.expectedInput)) {
    EXPECT_TRUE(std::isnan(b.in));
  } else {
    EXPECT_DOUBLE_EQ(b.in, c.expectedInput);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Keys, QovKeyedLinkTest,
    testing::Values(KeyCase{"Ratio", 4.0, 2.0, 1.5},
                    KeyCase{"ZeroSourceKeyMeansOne", 0.0, 2.0, 3.0},
                    KeyCase{"ZeroSubjectKey", 4.0, 0.0, 0.0},
                    KeyCase{"NaNSourceKey", kNaN, 2.0, kNaN}),
    qovtest::CaseName());

// First a.key is 0, so the factor is 1 and the input is 2. Then a.key is 6, so the factor is 3 / 6
// and the input is 2 × 0.5 = 1, which shows the ratio is not cached.
TEST(QovLinkTest, KeyedRatioIsRecomputedAtEveryApplication) {
  LinkTestModel a, b;
  std::vector<QovLink> group(1);
  group[0].establish(&a, "out2", &b, "in");
  group[0].setKeyedProportion("key");
  a.key = 0.0;
  b.key = 3.0;
  QovApplyLinks(group);
  EXPECT_EQ(b.in, 2.0);
  a.key = 6.0;
  QovApplyLinks(group);
  EXPECT_DOUBLE_EQ(b.in, 1.0);
}

// A source whose key is an input, so another link of the group can feed it.
class KeyInputModel : public QovModel {
 public:
  // Here the key is an input, so another link of the same group can write it.
  KeyInputModel() : QovModel("key_input_test") {
    defineVariable(&out3, "out3", false);
    defineInput(&key, "key");
    out3 = 3.0;
  }
  void modelFunction(double) override {}

  double out3, key;
};

// The group zeroes a.key before the keyed ratio is read, so the source key is 0, the factor is 1
// and b.in is 3. A stale read would give 3.6, and a read after the additions would give 1.8.
TEST(QovLinkTest, KeyedRatioIsTakenAfterEarlierDestinationsAreZeroed) {
  KeyInputModel a;
  LinkTestModel b;
  double port = 10.0;
  std::vector<QovLink> group(2);
  group[0].establish(&port, &a, "key");
  group[1].establish(&a, "out3", &b, "in");
  group[1].setKeyedProportion("key");
  ASSERT_TRUE(group[1].keyed);
  a.key = 5.0;  // stale: 6/5 if read before zeroing
  b.key = 6.0;  // 6/10 if read after the sources are added
  QovApplyLinks(group);
  // The source key was zeroed by the first link, so the ratio is 1.
  EXPECT_EQ(a.key, 10.0);
  EXPECT_EQ(b.in, 3.0);
}

// Keyed mode needs a model at both ends and a key known to both. Each refusal prints the error and
// also drops the fixed factor 4 set just before, leaving proportion 1 with no key pointers.
TEST(QovLinkTest, KeyedProportionNeedsTwoModelsWithTheKey) {
  LinkTestModel a, b;
  double port = 1.0;
  struct Case {
    const char* what;
    QovLink link;
    const char* key;
  };
  std::vector<Case> cases(3);
  cases[0].what = "data to model";
  cases[0].link.establish(&port, &b, "in");
  cases[0].key = "key";
  cases[1].what = "model to data";
  cases[1].link.establish(&a, "out2", &port);
  cases[1].key = "key";
  cases[2].what = "unknown key";
  cases[2].link.establish(&a, "out2", &b, "in");
  cases[2].key = "nokey";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.link.setFixedProportion(4.0);
    testing::internal::CaptureStdout();
    c.link.setKeyedProportion(c.key);
    // The C output buffer is flushed so the printed line is in the captured text.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("[Error]: Could not make link proportional to ") +
                  c.key + ".\n");
    EXPECT_FALSE(c.link.keyed);
    EXPECT_FALSE(c.link.fixedProportion);
    EXPECT_EQ(c.link.proportion, 1.0);
    EXPECT_EQ(c.link.keyAtSource, nullptr);
    EXPECT_EQ(c.link.keyAtSubject, nullptr);
  }
}

// A fixed factor of 0.5 replaces keyed mode, so b.in is 2 × 0.5 = 1; the keys 1 and 8 would
// otherwise give 16.
TEST(QovLinkTest, FixedProportionEndsKeyedMode) {
  LinkTestModel a, b;
  std::vector<QovLink> group(1);
  group[0].establish(&a, "out2", &b, "in");
  group[0].setKeyedProportion("key");
  group[0].setFixedProportion(0.5);
  EXPECT_FALSE(group[0].keyed);
  EXPECT_TRUE(group[0].fixedProportion);
  EXPECT_EQ(group[0].keyAtSource, nullptr);
  a.key = 1.0;
  b.key = 8.0;
  QovApplyLinks(group);
  EXPECT_EQ(b.in, 1.0);
}

// Equality compares the ends, the fixed flag and the factor. A factor of 1 marked fixed differs
// from the same factor unfixed.
TEST(QovLinkTest, EqualityComparesEndsFlagsAndProportion) {
  LinkTestModel a, b;
  QovLink first, second;
  first.establish(&a, "out2", &b, "in");
  second.establish(&a, "out2", &b, "in");
  EXPECT_TRUE(first == second);

  second.setFixedProportion(1.0);  // same factor, but fixed
  EXPECT_TRUE(first != second);
  first.setFixedProportion(1.0);
  EXPECT_TRUE(first == second);

  second.establish(&a, "out3", &b, "in");
  EXPECT_TRUE(first != second);

  // A NaN factor makes a link unequal even to itself, because the factors are compared with ==.
  first.setFixedProportion(kNaN);
  EXPECT_FALSE(first == first);
}

}  // namespace
