// What a failed or refused command, or one cut short by an exception,
// leaves of the layout: the checkpoint taken before it puts back the
// parameters and the table's columns with their values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatable.h"
#include "layout_test_support.h"
#include "model.h"
#include "setup.h"
#include "setup_checkpoint.h"

namespace {

class LayoutCheckpoint : public QovInterpreterTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loadFiles(
        qovLayoutText("<model type=\"qovtest_model\" id=\"tank\"/>\n"
                      "<data src=\"data.txt\" timecol=\"time\"/>\n"
                      "<parameters><parameter name=\"amount@0\" value=\"5\"/>"
                      "<parameter name=\"mark\" value=\"2\"/></parameters>\n"
                      "<connection sourcedata=\"inflow\" destobj=\"tank\" "
                      "destport=\"inflow\"/>\n"),
        "time\tinflow\n0\t2\n1\t2\n"));
    ASSERT_EQ(layout->validity(), QovModelLayout::kRunnable);
  }
};

TEST_F(LayoutCheckpoint, RestoresParameterValuesAndColumns) {
  const std::vector<double> values = layout->parameters->plainValues();
  const std::vector<std::string> columns = layout->data->columnNames();
  const QovLayoutCheckpoint before(layout.get());

  layout->parameters->setPlainValues(std::vector<double>{7.0, 9.0});
  layout->data->addColumn("scratch", false);
  testing::internal::CaptureStdout();
  before.restore(layout.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(layout->parameters->plainValues(), values);
  EXPECT_EQ(layout->data->columnNames(), columns);
}

// A command may empty the manager and define parameters of its own, with
// limits and a prior; the checkpoint puts the layout's back with theirs.
TEST_F(LayoutCheckpoint, RestoresParametersTheCommandReplaced) {
  QovParameterManager& parameters = *layout->parameters;
  parameters.setLimitsForParam(QovLimits{1.0, 9.0}, "mark", "");
  const std::vector<std::string> names = parameters.namesForPlainValues();
  const QovLayoutCheckpoint before(layout.get());

  parameters.clearAllParams();
  parameters.initParam("R0", 1.0);
  parameters.setLimitsForParam(QovLimits{0.0, 200.0}, "R0", "");
  testing::internal::CaptureStdout();
  before.restore(layout.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(parameters.namesForPlainValues(), names);
  EXPECT_EQ(parameters.valueForParam("amount@0"), 5.0);
  EXPECT_EQ(parameters.valueForParam("mark"), 2.0);
  EXPECT_EQ(parameters.limitsForParam("mark").upper, 9.0);
  EXPECT_FALSE(parameters.hasLimitsForParam("R0"));
  // The models read the manager's values again.
  EXPECT_EQ(layout->models[0]->valueForParam("mark"), 2.0);
}

// Values a command wrote into the table's columns go back, those of the
// current row's ports included.
TEST_F(LayoutCheckpoint, RestoresColumnValues) {
  const std::vector<double> inflow = *layout->data->vectorForColumn("inflow");
  const QovLayoutCheckpoint before(layout.get());
  layout->data->setRow(1);
  layout->data->setValueForColumn(9.0, "inflow", 0);
  *layout->data->portForColumn("inflow") = 7.0;
  before.restore(layout.get());
  EXPECT_EQ(*layout->data->vectorForColumn("inflow"), inflow);
  EXPECT_EQ(*layout->data->portForColumn("inflow"), inflow[1]);
}

// A script reads the table back from its file, which may hold fewer or
// more rows than the table had: every row comes back with its values, and
// no more.
TEST_F(LayoutCheckpoint, RestoresTheNumberOfRows) {
  QovDataTable& data = *layout->data;
  const std::vector<double> time = *data.vectorForColumn("time");
  const std::vector<double> inflow = *data.vectorForColumn("inflow");
  ASSERT_EQ(data.numRows(), 2);
  for (const char* text : {"time\tinflow\n5\t8\n",
                           "time\tinflow\n0\t1\n1\t1\n2\t1\n"}) {
    SCOPED_TRACE(text);
    const QovLayoutCheckpoint before(layout.get());
    QovLayoutDirectory::write("back.txt", text);
    ASSERT_TRUE(data.reloadFromFile("back.txt"));
    ASSERT_NE(data.numRows(), 2);
    data.setRow(0);
    before.restore(layout.get());
    EXPECT_EQ(data.numRows(), 2);
    EXPECT_EQ(*data.vectorForColumn("time"), time);
    EXPECT_EQ(*data.vectorForColumn("inflow"), inflow);
    data.setRow(1);
    EXPECT_EQ(*data.portForColumn("inflow"), inflow[1]);
    EXPECT_EQ(data.stepRow(), -1);
  }
}

TEST(LayoutCheckpointWithoutLayout, TakesAndRestoresNothing) {
  const QovLayoutCheckpoint before(nullptr);
  before.restore(nullptr);
}

}  // namespace
