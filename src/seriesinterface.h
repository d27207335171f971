// Series files: whole data columns exchanged with files, one line per run.
//
// When the layout runs once per row of a parameter sample, an input column
// takes its values for each run from the next line of its series file, and an
// output column appends its values after each run as one line of its file.
// A line holds one value per table row, in row order, separated by tabs.
//
// Output files are outputs of the command that runs: loading the layout
// does not touch them; a command opens them with openOutputs(), writes
// their lines into temporary files, and replaces them together with its
// other files at its end, or leaves them as they were.
#ifndef QOV_SERIESINTERFACE_H_
#define QOV_SERIESINTERFACE_H_

#include <functional>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "inputfile.h"
#include "outputfile.h"

class QovDataTable;

// One series link: a column and the file it is read from or written to.
struct QovSeriesMap {
  std::string columnName;
  std::string fileName;
  // An input file, open for reading; null for an output.
  std::unique_ptr<QovInputFile> input;
  // true: the column is written to the file; false: read from it.
  bool output;
  // Lines read so far from an input file, for messages.
  int linesRead;
  // The kinds of fault of an input file told in the current command, so
  // that each is told once (QovSeriesInterface::Fault bits).
  unsigned faultsTold = 0;
};

// What reading the next line of every input file gave.
enum class QovSeriesInput {
  kRead,        // every input column has its values
  kNoLine,      // a file had no line left, or an empty one: the run fails
  kUnreadable,  // a value cannot be read: the command fails
};

class QovSeriesInterface {
 public:
  explicit QovSeriesInterface(QovDataTable* table);
  ~QovSeriesInterface();

  QovSeriesInterface(const QovSeriesInterface&) = delete;
  QovSeriesInterface& operator=(const QovSeriesInterface&) = delete;

  QovDataTable* dataTable() const { return table; }

  // Adds the link; an input file is opened, an output file is left alone
  // until a command opens it. Returns false after printing the reason when
  // the link is refused.
  bool addSeriesLink(const std::string& column, const std::string& file,
                     bool output);
  // Reads the next line of every input file into its column. A line with
  // a value that is not readable ("2.5cm") leaves its column unchanged and
  // gives kUnreadable, after a message naming the file, the line and the
  // value. A file without a line left, or an empty line, leaves its column
  // unchanged and gives kNoLine. A line shorter than the table is repeated,
  // a longer one cut, and a field that is not a number ("abc") read as
  // NaN; each of these is warned of once per file and command. Every
  // message is preceded by a call of beforeMessage, when given, so that the
  // caller can end a progress line.
  QovSeriesInput refreshInputs(
      const std::function<void()>& beforeMessage = nullptr);
  // Starts a command: the faults of the input files are told anew.
  void startCommand();
  // The last file that had no line for a run, and why: "series file \"s\"
  // has no line 4 for data column \"x\"", for the failure of that run.
  const std::string& missingLine() const { return lastMissing; }
  // Starts a new temporary file for every output link; false, after the
  // message, when one cannot be made (none is kept then).
  bool openOutputs();
  // Appends the stored values of every output column to its temporary
  // file. The caller commits the table first. False once a write failed.
  bool refreshOutputs();
  // Appends the line of a run that failed: a column that runFills names
  // holds NaN from row 1 on, where the run would have written; its row 0,
  // which no run fills, and every other column keep their stored values.
  bool refreshOutputsOfFailedRun(
      const std::function<bool(const std::string&)>& runFills);
  // Hands the temporary files over, to be committed with the command's
  // other files (commitTogether) or abandoned; none stays open here.
  std::vector<QovOutputFile> takeOutputs();
  // Closes every file and forgets all links.
  void removeSeriesLinks();

  // Where the input files stand, one entry per link in link order, and
  // putting them back there: a command that failed reads no line.
  struct InputPosition {
    std::streamoff offset;  // -1: not known (the stream had failed)
    std::ios_base::iostate state;
    int linesRead;
  };
  std::vector<InputPosition> inputPositions() const;
  void restoreInputPositions(const std::vector<InputPosition>& positions);

  const std::vector<QovSeriesMap>& links() const { return seriesLinks; }
  // True, with the column, when a link already writes that file.
  bool isOutputFile(const std::string& file, std::string* column) const;

 private:
  // Kinds of fault of an input file, each told once per command.
  enum Fault : unsigned {
    kShortLine = 1u << 0,
    kLongLine = 1u << 1,
    kNotANumber = 1u << 2,
    kEmptyLine = 1u << 3,
    kNoLineLeft = 1u << 4,
  };
  bool writeOutputs(const std::function<bool(const std::string&)>* runFills);
  QovSeriesInput readInput(QovSeriesMap& link,
                           const std::function<void()>& beforeMessage);
  // Whether the fault is still to be told for the link; true marks it told
  // and calls beforeMessage.
  static bool toTell(QovSeriesMap& link, Fault fault,
                     const std::function<void()>& beforeMessage);

  QovDataTable* table;
  std::vector<QovSeriesMap> seriesLinks;
  // While a command writes: one file per output link, in link order.
  std::vector<QovOutputFile> outputs;
  std::string lastMissing;
};

#endif  // QOV_SERIESINTERFACE_H_
