// An output file that is written whole or not at all.
//
// The text goes into a staging file beside the target; every write and the
// close are checked, and only commit() renames the staging file over the
// target. On any failure the staging file is removed (a partial file that
// holds rows stays), the target keeps its old content, and one message
// names the target (a partial file: itself) and the system's reason.
//
// A target that exists and is not a regular file (a device, a pipe) is
// written in place and never replaced. A symbolic link is followed: the
// staging file goes beside the file it names, and that file is replaced.
// A target that cannot be renamed over (a file mounted on its own, as a
// container mounts one; a rename refused with EBUSY or EXDEV) is written
// in place once the whole text stands checked in the staging file, with
// its space reserved first where the file system allows. So is a regular
// file this process may write in a directory it may not: its staging file
// goes into the temporary directory ($TMPDIR, else /tmp). The stop signals
// wait until a target being replaced is wholly new.
//
// Staging names are short and of fixed length, so every name the file
// system accepts can be written. While a hidden staging file exists, the
// stop handler (removeStagingFiles) can remove it.
//
// A partial file (a sampler's sample as it grows) is locked while its run
// goes on: it is made under a hidden name, locked, and only then given its
// name (which fails when the name exists), so no run sees it unlocked. One
// that an earlier run left beside the target is replaced with a message;
// one that a run still holds is never touched, and the later run fails.
// In the temporary directory every run's partial file has a name of its
// own, made exclusively, and the run holds the lock of the target itself,
// so that a later sampler on it fails there too.
//
// A target written in place is locked before the stop signals are held
// back, so that two runs take turns at it; the wait for the lock is
// bounded, and a stop signal ends it.
#ifndef QOV_OUTPUTFILE_H
#define QOV_OUTPUTFILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The file an output named `path` writes: every symbolic link at its end
// followed, a link that names nothing yet giving the file it names. Sets
// errno and returns "" on error.
std::string followOutputLinks(const std::string& path);

// The directory that holds `path` ("." for a bare name).
std::string outputDirectoryOf(const std::string& path);

// The file beside `path` named path + suffix or, when that name is longer
// than the directory allows, the path's name shortened, "~", eight hex
// digits of the whole name, and the suffix.
std::string sideFileOf(const std::string& path, const std::string& suffix);

// The partial file of a target (every link followed): the side file of
// tag + ".partial".
std::string partialFileOf(const std::string& resolved,
                          const std::string& tag = std::string());

// False, with the message, when a sampler's partial file for the target
// (every link followed) cannot be made: one beside it is held by a sampler
// that still runs, or is no regular file (a link that names nothing, a
// device); or the target, written in place from the temporary directory,
// is held by a sampler that still runs.
bool partialFileIsFree(const std::string& target);

// Whether a staging file can be made for the target (every link followed),
// by the rule of the output files: beside it, or in the temporary directory
// for a writable file in a directory that may not be written; one is made
// and removed again. 0, or the system's error number.
int probeStagingBeside(const std::string& resolved);

// Removes every hidden staging file that exists now, and every partial
// file that holds no row below its header. Async-signal-safe: for a handler
// of a stop signal, which then ends the process.
void removeStagingFiles();

struct StagingRegistration;

class QovOutputFile {
 public:
  enum Staging {
    kHidden,   // a hidden file with a unique name, removed unless committed
    kPartial,  // target + ".partial", left behind when not committed
               // once it holds a row below its header
  };

  explicit QovOutputFile(std::string target, Staging staging = kHidden);
  ~QovOutputFile();
  QovOutputFile(QovOutputFile&& other) noexcept;
  QovOutputFile(const QovOutputFile&) = delete;
  QovOutputFile& operator=(const QovOutputFile&) = delete;
  QovOutputFile& operator=(QovOutputFile&&) = delete;

  // Failures are reported as warnings: for side files whose loss does not
  // fail the command.
  void warnOnly() { level = "Warning"; }
  // Failures print nothing: for a side file rewritten again and again,
  // whose failure has been told already.
  void quiet() { level = nullptr; }
  // For a file of a fixed name: a target that is not a regular file (a
  // pipe, a socket, a device, also through a link) is refused, never
  // opened in a way that could wait.
  void regularOnly() { regular = true; }

  // Creates the staging file (or opens a non-regular target). False, with
  // the message, when that fails.
  bool open();

  // Each write is skipped once one has failed; false then.
  bool put(const char* text);
  bool put(const std::string& text);
  bool write(const char* data, size_t size);
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Hands what was written so far to the system, for files that are watched
  // while they grow.
  bool flush();

  // Closes the staging file; false if anything written did not reach it.
  bool close();
  // close(), then the staging file replaces the target.
  bool commit();
  // Closes and forgets the staging file without committing; a partial one
  // stays for inspection, a hidden one is removed.
  void abandon();

  bool good() const { return !failed; }
  const std::string& target() const { return name; }
  // The file the text goes to until it is committed.
  const std::string& stagingPath() const { return staging; }

 private:
  bool fail(const char* what, int error);
  bool fail(const char* what, const char* reason);
  // Prints the failure naming the file, and lets everything go.
  bool report(const std::string& file, const char* what, const char* reason);
  bool openStaging(const std::string& resolved, bool existed,
                   unsigned mode, unsigned owner, unsigned group);
  // Creates the staging file in the directory of `resolved`, named after
  // it; -1 with errno on failure.
  int createStaging(const std::string& resolved);
  int createHidden(const std::string& resolved);
  int createPartial(const std::string& resolved);
  // A partial file with a name of its own in the temporary directory.
  int createUniquePartial(const std::string& elsewhere);
  // Creates the partial file `staging`, locked; EEXIST when the name
  // exists.
  int createLockedPartial();
  // Locks the target of a sample written in place for the whole run; false
  // with the refusal set when a sampler that still runs holds it.
  bool lockTarget(const std::string& resolved);
  // Removes the partial file an earlier run left at `staging`, after
  // naming it; true when there is none now. False with errno (EAGAIN: look
  // again), or with the refusal set when a run that goes on holds it.
  bool removeEarlierPartial();
  void discardStaging();
  void removeStaging();
  // The staging file is no longer this run's: the stop handler no longer
  // removes it, and a partial one is unlocked.
  void forgetRegistration();
  // Decides how the target is replaced and, for one written in place,
  // opens it with room for the text; false, with the message, when it
  // cannot be replaced.
  bool prepareReplacement();
  bool openInPlace();
  bool replace();
  bool copyInPlace();

  friend bool commitTogether(std::vector<QovOutputFile>& files);

  std::string name;      // as the caller gave it
  std::string replaced;  // the regular file commit() replaces; "" in place
  std::string staging;
  Staging kind;
  const char* level = "Error";
  FILE* stream = nullptr;
  // Lets the stop handler find a hidden staging file.
  std::unique_ptr<StagingRegistration> registration;
  // The target, opened for writing in place; -1 while it is renamed over.
  int inPlace = -1;
  // The staging file is not beside the target: never renamed over it.
  bool inPlaceOnly = false;
  // Refuses a target that is not a regular file.
  bool regular = false;
  // Holds the lock of a partial file until it is renamed or let go.
  int partialLock = -1;
  // The target of a sample written in place, opened and locked while the
  // run goes on; it becomes inPlace at the end.
  int targetLock = -1;
  // Why the staging file could not be made, when errno does not say it.
  std::string refusal;
  bool failed = false;
  bool closed = false;
  bool committed = false;
};

// Closes every file and commits them only when all are complete and each
// target can be replaced (checked before the first is); otherwise none is
// committed (each failure has printed its message).
bool commitTogether(std::vector<QovOutputFile>& files);

// A whole file: where it goes and what it holds, and whether its name is
// fixed (QovOutputFile::regularOnly).
struct QovFileText {
  std::string target;
  std::string text;
  bool fixedName = false;
};

// Opens one more file of a set and writes the text into it.
bool stageText(std::vector<QovOutputFile>& files, const QovFileText& file);

// Writes the files and replaces the targets together, or none of them.
bool writeWholeFiles(const std::vector<QovFileText>& texts);

#endif  // QOV_OUTPUTFILE_H
