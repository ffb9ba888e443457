// The tree file of a quartet command (puzzle, qAge, svdQuartets) whose trees come only after
// minutes of work: it is opened before the work, so that a missing folder or a file that
// cannot be made is reported at once, and is dropped unless it was written, a file of that
// name left as it was. The file is the program's one tree output file (written whole to a
// temporary name in its folder, which takes the real name only when everything was written).
#pragma once

class EarlyTreeFile {
 public:
  EarlyTreeFile() = default;
  ~EarlyTreeFile();  // drops the file unless finish() was reached
  EarlyTreeFile(const EarlyTreeFile &) = delete;
  EarlyTreeFile &operator=(const EarlyTreeFile &) = delete;

  // Opens the file; 0, 1 after an error (reported), 2 when the user would not replace it.
  int open(const char *path, bool append);
  bool isOpen() const { return open_; }
  // Makes the file's writer the current one; on failure the file is dropped. 0, or 1.
  int use();
  // Writes out and closes: the file takes its name when all went well. 0, or 1 after an
  // error (reported with the system's text).
  int finish();
  // Closes without keeping a whole-file write.
  void drop();

 private:
  bool open_ = false;
};
