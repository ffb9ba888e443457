// The embedded Python 3 interpreter and the program's module. The interpreter starts on
// first use, leaves the C standard streams to the program and SIGINT to it outside scripts,
// and sends the script's standard output and error through the console writer with line
// prefixes. Libpython itself is loaded then too, not at every start of the program, where
// loading and relocating it cost more than a short analysis that never uses Python.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "program/python_bridge.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <signal.h>
#include <strings.h>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "program/builtin_commands.h"
#include "program/command_loop.h"
#include "lang/nexus_tokenizer.h"
#include "program/program.h"
#include "trees/services.h"

namespace {

// Python.h gives the types and inline macros only: every function and data object of the
// library is reached through these pointers, set by dlsym when Python is first needed.
// (Python's own names: the headers turn the usual calls into these exported ones.)
#define VOKR_PYTHON_SYMBOLS(X)                                                              \
  X(PyConfig_Clear) X(PyConfig_InitPythonConfig) X(PyErr_CheckSignals) X(PyErr_Clear)       \
  X(PyErr_ExceptionMatches) X(PyErr_Fetch) X(PyErr_NoMemory) X(PyErr_NormalizeException)    \
  X(PyErr_Occurred) X(PyErr_Print) X(PyErr_SetInterrupt) X(PyErr_SetString)                 \
  X(PyEval_EvalCode) X(PyImport_AddModule) X(PyImport_AppendInittab)                        \
  X(PyImport_ImportModule) X(PyList_New) X(PyList_SetItem) X(PyLong_AsLong)                 \
  X(PyLong_FromUnsignedLong) X(PyLong_Type) X(PyModule_Create2) X(PyModule_GetDict)         \
  X(PyObject_GetAttrString) X(PyObject_IsInstance)                                          \
  X(PyPreConfig_InitPythonConfig) X(PyRun_InteractiveLoopFlags) X(PyStatus_Exception)       \
  X(PyUnicode_DecodeLatin1) X(PyUnicode_DecodeUTF8) X(Py_CompileStringExFlags)              \
  X(Py_FinalizeEx) X(Py_InitializeFromConfig) X(Py_IsInitialized) X(Py_PreInitialize)       \
  X(_PyArg_ParseTuple_SizeT) X(Py_DecRef) X(Py_IncRef) X(PyExc_RuntimeError)                \
  X(PyExc_SystemExit) X(_Py_NoneStruct)

// Each member has the type of the address of the library's object of that name.
struct PythonLibrary {
#define VOKR_PYTHON_MEMBER(name) decltype(&::name) name = nullptr;
  VOKR_PYTHON_SYMBOLS(VOKR_PYTHON_MEMBER)
#undef VOKR_PYTHON_MEMBER
};
PythonLibrary py;

struct PythonSymbol {
  const char *name;
  void **slot;
};
const PythonSymbol kPythonSymbols[] = {
#define VOKR_PYTHON_SLOT(name) {#name, reinterpret_cast<void **>(&py.name)},
    VOKR_PYTHON_SYMBOLS(VOKR_PYTHON_SLOT)
#undef VOKR_PYTHON_SLOT
};

// Loads the library (its symbols global, for the extension modules scripts import) and fills
// the pointers, once; empty when that worked, else why not.
const std::string &pythonLibraryFailure() {
  static const std::string failure = [] () -> std::string {
    void *library = dlopen(VOKR_PYTHON_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
      const char *reason = dlerror();
      return reason ? reason : "cannot load " VOKR_PYTHON_LIBRARY;
    }
    for (const PythonSymbol &symbol : kPythonSymbols) {
      *symbol.slot = dlsym(library, symbol.name);
      if (!*symbol.slot) {
        std::string reason = std::string(VOKR_PYTHON_LIBRARY ": undefined symbol: ") + symbol.name;
        py = PythonLibrary{};
        dlclose(library);
        return reason;
      }
    }
    return "";
  }();
  return failure;
}

// Py_XDECREF and Py_RETURN_NONE of the headers through the library's own functions, which
// know its object layout and reference counting (immortal objects, free-threaded builds)
// whichever Python 3 it is: no count is touched here directly.
void release(PyObject *object) { py.Py_DecRef(object); }  // null is let be
PyObject *newNone() {
  py.Py_IncRef(py._Py_NoneStruct);
  return py._Py_NoneStruct;
}

constexpr size_t kCommandBufferSize = 32768;
constexpr size_t kBlockLineLimit = 2048;  // a block line holds fewer characters than this
constexpr size_t kOutChunk = 4000;        // below the console writer's 4096 bytes per call

class ExecutionScope;

struct BridgeState {
  std::string moduleName;
  bool started = false;
  int blockDepth = 0;      // PYTHON blocks running
  int executionDepth = 0;  // Python code running (blocks, scripts, the shell)
  ExecutionScope *innermostRun = nullptr;       // the Python code running now
  std::unique_ptr<std::string> commandBuffer;  // filled by begin and add, run by end
};
BridgeState bridge;

// The writer class of the script's standard streams, the streams set up with it, and
// KeyboardInterrupt for an interrupt.
const char kBootstrapScript[] =
    "class _VokrWriter:\n"
    "    def __init__(self, prefix, is_error):\n"
    "        self.prefix = prefix\n"
    "        self.is_error = is_error\n"
    "        self.line_ended = True\n"
    "    def write(self, text):\n"
    "        if not text:\n"
    "            return 0\n"
    "        if self.is_error and text == '\\n':\n"
    "            {0}.out(' \\n')\n"
    "            self.line_ended = True\n"
    "            return 1\n"
    "        out = text\n"
    "        if self.prefix:\n"
    "            if self.line_ended:\n"
    "                out = self.prefix + out\n"
    "            self.line_ended = False\n"
    "            ended = out.endswith('\\n')\n"
    "            if ended:\n"
    "                out = out[:-1]\n"
    "                self.line_ended = True\n"
    "            out = out.replace('\\n', '\\n' + self.prefix)\n"
    "            if ended:\n"
    "                out += '\\n'\n"
    "        {0}.out(out)\n"
    "        return len(text)\n"
    "    def flush(self):\n"
    "        pass\n"
    "import {0}, sys\n"
    "sys.stdout = _VokrWriter('[python] ', False)\n"
    "sys.stderr = _VokrWriter('[python-error] ', True)\n"
    "sys.stdin = None\n"
    // The interrupt that the program hands to a running script raises KeyboardInterrupt
    // (the program's own handling of SIGINT is put back when this script ends).
    "import signal as _vokr_signal\n"
    "_vokr_signal.signal(_vokr_signal.SIGINT, _vokr_signal.default_int_handler)\n"
    "del _vokr_signal\n";

// Ctrl-C while Python code runs: the interpreter raises KeyboardInterrupt at its next check
// (PyErr_SetInterrupt is safe in a signal handler).
void onScriptInterrupt(int) { py.PyErr_SetInterrupt(); }

// Sets the SIGINT disposition for the life of the object and puts back the one before.
class InterruptDisposition {
 public:
  explicit InterruptDisposition(const struct sigaction &action) {
    installed = sigaction(SIGINT, &action, &previous) == 0;
  }
  ~InterruptDisposition() {
    if (installed) sigaction(SIGINT, &previous, nullptr);
  }
  InterruptDisposition(const InterruptDisposition &) = delete;
  InterruptDisposition &operator=(const InterruptDisposition &) = delete;
  const struct sigaction &previousAction() const { return previous; }

 private:
  struct sigaction previous {};
  bool installed = false;
};

struct sigaction scriptInterruptAction() {
  struct sigaction action {};
  action.sa_handler = onScriptInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking read in the script returns to be interrupted
  return action;
}

// Python code running for the life of the object: counted, and Ctrl-C goes to the script.
// An interrupt that came too late for the script to see is dropped at the end, so it cannot
// stop the next one.
class ExecutionScope {
 public:
  ExecutionScope() : outer(bridge.innermostRun), interrupts(scriptInterruptAction()) {
    bridge.executionDepth++;
    bridge.innermostRun = this;
  }
  ~ExecutionScope() {
    bridge.innermostRun = outer;
    bridge.executionDepth--;
    if (py.PyErr_CheckSignals() != 0) py.PyErr_Clear();
  }
  ExecutionScope(const ExecutionScope &) = delete;
  ExecutionScope &operator=(const ExecutionScope &) = delete;
  // The SIGINT handling of the program around this run.
  const struct sigaction &programAction() const { return interrupts.previousAction(); }

 private:
  ExecutionScope *outer;
  InterruptDisposition interrupts;
};

// Commands run from a script for the life of the object: Ctrl-C is the program's again, so
// a search stops as it would at the prompt, and the script sees only the command's failure.
class CommandRunScope {
 public:
  CommandRunScope()
      : interrupts(bridge.innermostRun ? bridge.innermostRun->programAction() : currentAction()) {}

 private:
  static struct sigaction currentAction() {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action;
  }
  InterruptDisposition interrupts;
};

// An exception that ends a script: SystemExit with no code or 0 is a normal end (and must
// not end the program, as the interpreter's own handling would); anything else is shown by
// Python through the script's standard error. 0 normal end, 1 failure.
int finishWithException() {
  if (py.PyErr_ExceptionMatches(*py.PyExc_SystemExit)) {
    PyObject *type, *value, *traceback;
    py.PyErr_Fetch(&type, &value, &traceback);
    py.PyErr_NormalizeException(&type, &value, &traceback);
    PyObject *code = value ? py.PyObject_GetAttrString(value, "code") : nullptr;
    const bool integer = code && py.PyObject_IsInstance(code, reinterpret_cast<PyObject *>(py.PyLong_Type)) == 1;
    bool normal = !code || code == py._Py_NoneStruct || (integer && py.PyLong_AsLong(code) == 0);
    release(code);
    release(type);
    release(value);
    release(traceback);
    py.PyErr_Clear();
    return normal ? 0 : 1;
  }
  py.PyErr_Print();
  return 1;
}

// Runs Python source in the __main__ namespace; 0 when it ran to its end, 1 otherwise.
int runPythonSource(const std::string &source, const char *fileName) {
  ExecutionScope running;
  PyObject *code = py.Py_CompileStringExFlags(source.c_str(), fileName, Py_file_input, nullptr, -1);
  if (!code) return finishWithException();
  PyObject *mainModule = py.PyImport_AddModule("__main__");
  PyObject *globals = mainModule ? py.PyModule_GetDict(mainModule) : nullptr;
  PyObject *result = globals ? py.PyEval_EvalCode(code, globals, globals) : nullptr;
  release(code);
  if (!result) return py.PyErr_Occurred() ? finishWithException() : 1;
  release(result);
  return 0;
}

// Runs command text as a nested input of the command loop. A failing command ends only this
// text and comes back to the script, also under stop-on-error: the script decides.
int runCommandText(const std::string &text) {
  CommandRunScope programInterrupts;
  bool stopOnError = setStopOnError(false);
  int result = executeFile(nullptr, text.data(), text.size(), nullptr);
  setStopOnError(stopOnError);
  return result;
}

// A name as Python text: UTF-8 when it is, else Latin-1, which decodes any bytes.
PyObject *decodeName(const char *name) {
  Py_ssize_t length = static_cast<Py_ssize_t>(std::strlen(name));
  PyObject *text = py.PyUnicode_DecodeUTF8(name, length, "strict");
  if (text) return text;
  py.PyErr_Clear();
  return py.PyUnicode_DecodeLatin1(name, length, nullptr);
}

PyObject *moduleCmd(PyObject *, PyObject *args) {
  const char *text;
  if (!py._PyArg_ParseTuple_SizeT(args, "s", &text)) return nullptr;
  printHooks.print("\n%s%s\n", getMainPrompt(), text);
  try {
    if (runCommandText(text) != 0) {
      raisePythonError("Error in Python script");
      return nullptr;
    }
  } catch (const std::bad_alloc &) {
    return py.PyErr_NoMemory();
  }
  return newNone();
}

PyObject *activeTaxonNames(const DataSet *dataSet) {
  PyObject *list = py.PyList_New(static_cast<Py_ssize_t>(dataSet->activeTaxonCount));
  if (!list) return nullptr;
  for (uint32_t i = 0; i < dataSet->activeTaxonCount; i++) {
    const char *name = getTaxonName(dataSet, i);
    PyObject *item = decodeName(name ? name : "");
    if (!item) {
      release(list);
      return nullptr;
    }
    if (py.PyList_SetItem(list, static_cast<Py_ssize_t>(i), item) != 0) {  // takes the item
      release(list);
      return nullptr;
    }
  }
  return list;
}

PyObject *moduleGet(PyObject *, PyObject *args) {
  const char *name;
  if (!py._PyArg_ParseTuple_SizeT(args, "s", &name)) return nullptr;
  const DataSet *dataSet = getActiveDataSet();
  if (!dataSet) return newNone();
  if (strcasecmp(name, "ntrees") == 0) {
    if (dataSet->taxonCount == 0) return newNone();  // no taxa, no trees to hold
    return py.PyLong_FromUnsignedLong(getTreeCount(dataSet));
  }
  if (strcasecmp(name, "nchar") == 0) return py.PyLong_FromUnsignedLong(dataSet->charCount);
  if (strcasecmp(name, "taxaNames") == 0) return activeTaxonNames(dataSet);
  printHooks.print("Requested variable '%s' is unknown.\n", name);
  return newNone();
}

PyObject *moduleOut(PyObject *, PyObject *args) {
  const char *text;
  Py_ssize_t length;
  if (!py._PyArg_ParseTuple_SizeT(args, "s#", &text, &length)) return nullptr;
  // In pieces the console writer takes whole, cut between UTF-8 characters.
  Py_ssize_t start = 0;
  while (start < length) {
    Py_ssize_t end = start + static_cast<Py_ssize_t>(kOutChunk);
    if (end >= length)
      end = length;
    else
      while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    std::string piece(text + start, static_cast<size_t>(end - start));
    printHooks.print("%s", piece.c_str());
    start = end;
  }
  return newNone();
}

PyObject *moduleBegin(PyObject *, PyObject *) {
  try {
    bridge.commandBuffer = std::make_unique<std::string>();
    bridge.commandBuffer->reserve(kCommandBufferSize);
  } catch (const std::bad_alloc &) {
    bridge.commandBuffer.reset();
    return py.PyErr_NoMemory();
  }
  return newNone();
}

PyObject *moduleEnd(PyObject *, PyObject *args) {
  int unused = 0;
  if (!py._PyArg_ParseTuple_SizeT(args, "|i", &unused)) return nullptr;
  if (!bridge.commandBuffer) return newNone();
  std::unique_ptr<std::string> commands = std::move(bridge.commandBuffer);
  int result;
  try {
    result = runCommandText(*commands);
  } catch (const std::bad_alloc &) {
    return py.PyErr_NoMemory();
  }
  // A failure raises RuntimeError, as a failing cmd does, with the text that tells an
  // interruption from an error; the commands have reported it already.
  if (result == 0) return newNone();
  raisePythonError(result == 2 ? "Aborted" : "Terminated due to error");
  return nullptr;
}

PyObject *moduleAdd(PyObject *, PyObject *args) {
  const char *text;
  if (!py._PyArg_ParseTuple_SizeT(args, "s", &text)) return nullptr;
  if (!bridge.commandBuffer) {
    raisePythonError("No command buffer to add to: call begin() first.");
    return nullptr;
  }
  try {
    bridge.commandBuffer->append(text);
  } catch (const std::bad_alloc &) {
    return py.PyErr_NoMemory();
  }
  return newNone();
}

PyMethodDef moduleMethods[] = {
    {"cmd", moduleCmd, METH_VARARGS, "Runs the text as commands; RuntimeError when they fail."},
    {"get", moduleGet, METH_VARARGS, "A value of the active data set: ntrees, nchar or taxaNames."},
    {"var", moduleGet, METH_VARARGS, "The same as get."},
    {"out", moduleOut, METH_VARARGS, "Prints the text through the program's output."},
    {"begin", moduleBegin, METH_NOARGS, "Starts a new command buffer."},
    {"end", moduleEnd, METH_VARARGS, "Runs the command buffer; RuntimeError when it fails."},
    {"add", moduleAdd, METH_VARARGS, "Adds the text to the command buffer."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef moduleDefinition = {PyModuleDef_HEAD_INIT, nullptr, nullptr, -1, moduleMethods,
                                nullptr, nullptr, nullptr, nullptr};

PyObject *createModule() { return py.PyModule_Create2(&moduleDefinition, PYTHON_API_VERSION); }

// The interpreter itself, with the module registered before it starts. 0 or 1 (reported).
int initializeInterpreter() {
  const std::string &failure = pythonLibraryFailure();
  if (!failure.empty())
    return printHooks.error(0, "The Python interpreter could not be started (%s).", failure.c_str());
  if (py.Py_IsInitialized()) return 0;
  PyPreConfig preConfig;
  py.PyPreConfig_InitPythonConfig(&preConfig);
  preConfig.utf8_mode = 1;        // text is UTF-8 whatever the locale says
  preConfig.configure_locale = 0; // the program's locale stays as it is
  preConfig.coerce_c_locale = 0;  // and so does the environment of child processes
  PyStatus status = py.Py_PreInitialize(&preConfig);
  if (!py.PyStatus_Exception(status)) {
    moduleDefinition.m_name = bridge.moduleName.c_str();
    if (py.PyImport_AppendInittab(bridge.moduleName.c_str(), createModule) != 0)
      return printHooks.error(0, "Py_InitModule failed (%s).", bridge.moduleName.c_str());
    PyConfig config;
    py.PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;  // SIGINT stays the program's
    config.configure_c_stdio = 0;        // so do the buffering of the C streams
    config.parse_argv = 0;
    config.inspect = 1;  // SystemExit in the Python shell is reported, and ends nothing more
    status = py.Py_InitializeFromConfig(&config);
    py.PyConfig_Clear(&config);
  }
  if (py.PyStatus_Exception(status))
    return printHooks.error(0, "The Python interpreter could not be started (%s).",
                            status.err_msg ? status.err_msg : "unknown reason");
  return 0;
}

std::string bootstrapScript() {
  std::string script = kBootstrapScript;
  for (size_t at; (at = script.find("{0}")) != std::string::npos;) script.replace(at, 3, bridge.moduleName);
  return script;
}

// Reads the block's lines up to its end; 0, or 1 after reporting why the block is broken.
int readBlockLines(std::vector<std::string> *lines) {
  std::vector<char> line(kBlockLineLimit + 1);
  for (bool beginLine = true;; beginLine = false) {
    int rc = readInputLine(line.size(), line.data());
    if (rc < 0)
      return printHooks.error(0, "End-of-file encountered while processing Python block.\tMake sure there is no leading whitespace in front of the \"end;\" statement that terminates the block.");
    if (rc > 0) return printHooks.error(155, "Maximum line length of %d in Python block exceeded.", static_cast<int>(kBlockLineLimit));
    if (isPythonBlockEnd(line.data())) return 0;
    // The rest of the "begin python;" line is no line of the block unless it holds text.
    if (beginLine && line[std::strspn(line.data(), " \t\r")] == '\0') continue;
    lines->emplace_back(line.data());
  }
}

void listScript(const std::string &script) {
  printHooks.print("\n-------- Executing the following Python script --------\n");
  int number = 0;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string shown = script.substr(start, end - start);
    for (char &c : shown)
      if (c == '\t') c = ' ';
    printHooks.print("%4d: %s\n", ++number, shown.c_str());
    start = end + 1;
  }
  printHooks.print("\n----------------- End of Python script ----------------\n");
}

} // namespace

void setPythonModuleName(const char *name) {
  if (!bridge.started) bridge.moduleName = name ? name : "";
}

bool isPythonStarted() { return bridge.started; }
bool isPythonBlockRunning() { return bridge.blockDepth > 0; }

void raisePythonError(const char *text) { py.PyErr_SetString(*py.PyExc_RuntimeError, text); }

int startPython() {
  if (bridge.started) return 0;
  if (bridge.moduleName.empty())
    return printHooks.error(0, "A module name must be set using 'setPythonModuleName' before invoking the Python system.");
  if (initializeInterpreter()) return 1;
  PyObject *module = py.PyImport_ImportModule(bridge.moduleName.c_str());
  if (!module) {
    py.PyErr_Clear();
    return printHooks.error(0, "Py_InitModule failed (%s).", bridge.moduleName.c_str());
  }
  release(module);
  bridge.started = runPythonSource(bootstrapScript(), "<startup>") == 0;
  return bridge.started ? 0 : 1;
}

void finalizePython() {
  if (!bridge.started || bridge.executionDepth > 0) return;
  py.Py_FinalizeEx();
  bridge.started = false;
  bridge.moduleName.clear();
}

bool isPythonBlockEnd(const char *line) {
  if (line[0] != 'e' && line[0] != 'E') return false;
  std::string text = line;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty() || text.back() != ';') return false;
  text.pop_back();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return isEndCommand(text.c_str());
}

std::string buildPythonScript(const std::vector<std::string> &lines) {
  std::string script, indentation;
  bool textSeen = false;
  for (const std::string &line : lines) {
    if (!textSeen) {
      // Before the first text: an empty line is dropped, a line of blanks stays empty.
      if (line.empty()) continue;
      if (line.find_first_not_of(" \t\r") == std::string::npos) {
        script += '\n';
        continue;
      }
      textSeen = true;
      indentation = line.substr(0, line.find_first_not_of(" \t\r"));
    }
    if (!indentation.empty() && line.compare(0, indentation.size(), indentation) == 0)
      script.append(line, indentation.size());
    else
      script += line;
    script += '\n';
  }
  return script;
}

int readPythonBlock() {
  // A block the interpreter cannot run is still read to its end: its lines are Python, and
  // must not be taken for the program's commands.
  bool started = startPython() == 0;
  int keep = setKeepUnderscores(1);
  bool skipComments = setSkipComments(false);
  std::vector<std::string> lines;
  int rc = readBlockLines(&lines);
  setSkipComments(skipComments);
  setKeepUnderscores(keep);
  if (rc || !started) return 1;

  std::string script = buildPythonScript(lines);
  listScript(script);
  bridge.blockDepth++;
  int result = runPythonSource(script, "<string>");
  bridge.blockDepth--;
  printHooks.print("\nPython script terminated %snormally.\n", result == 0 ? "" : "ab");
  bridge.commandBuffer.reset();  // begun by the script and never ended
  return result;
}

int pythonCommand() {
  if (startPython()) return 1;
  if (peekNonBlankChar(nullptr) == ';') {
    // The shell would read the program's own input, which holds its commands.
    if (isNoninteractive())
      return printHooks.error(0, "The Python shell cannot be entered in noninteractive mode.\tGive the name of a script file to run.");
    printHooks.print("\nEntering Python shell (hit Ctrl-D to exit the Python interpreter and return to %s)...\n", getProductName());
    flushLogAndOutputFile();
    std::fflush(nullptr);
    int result;
    {
      ExecutionScope running;
      result = py.PyRun_InteractiveLoopFlags(stdin, "<stdin>", nullptr);
    }
    std::clearerr(stdin);
    return result == 0 ? 0 : 1;
  }
  char name[kPathSize];
  if (readFileNameToken(name, sizeof name)) return 1;
  FileRecord *file = nullptr;
  if (openFile(name, OpenRead | OpenBinary | (isFileLockingOn() ? uint32_t{OpenLock} : 0u), nullptr, &file)) return 1;
  requestBlankLine();
  std::string source;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file->stream)) > 0;) source.append(chunk, n);
  char path[kPathSize];
  pathRecordFullPath(&file->path, path);
  if (closeFile(&file)) return 1;
  int result = runPythonSource(source, path);
  std::clearerr(stdin);
  return result;
}
