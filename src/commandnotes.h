// What the error models of one evaluator share over a command.
#ifndef QOV_COMMANDNOTES_H_
#define QOV_COMMANDNOTES_H_

// The command's number, which the evaluator advances as each command
// starts, and the command in which a failure to write eval_debug.txt was
// told, so that a warning the error models share is given once per command.
struct QovCommandNotes {
  long command = 0;
  long debugFileTold = -1;
};

#endif  // QOV_COMMANDNOTES_H_
