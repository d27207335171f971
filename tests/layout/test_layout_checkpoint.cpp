// What a command cut short by an exception leaves of the layout: the
// checkpoint taken before it puts back the parameter values and the table's
// columns.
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

TEST_F(LayoutCheckpoint, LeavesValuesOfChangedParametersWithAWarning) {
  const QovLayoutCheckpoint before(layout.get());
  layout->parameters->clearParam("mark");
  layout->parameters->setPlainValues(std::vector<double>{7.0});
  testing::internal::CaptureStdout();
  before.restore(layout.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Warning]: The parameters have changed; their values stay as "
            "the command left them.\n");
  EXPECT_EQ(layout->parameters->plainValues(), std::vector<double>{7.0});
}

TEST(LayoutCheckpointWithoutLayout, TakesAndRestoresNothing) {
  const QovLayoutCheckpoint before(nullptr);
  before.restore(nullptr);
}

}  // namespace
