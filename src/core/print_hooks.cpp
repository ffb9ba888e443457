// Default sinks of the print hooks, in force before start-up installs the console writer.
#include "core/print_hooks.h"

#include <cstdio>

// Gives the print hooks plain stdio behaviour: ordinary text and warnings go to standard output,
// errors to standard error. The numbered sinks share one formatter and differ in stream and return
// value.
int defaultPrintSink(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

static void sinkNumbered(FILE *out, int number, const char *fmt, va_list ap) {
  std::fputc('\n', out);
  std::vfprintf(out, fmt, ap);
  // Number 0 means unnumbered, so the suffix is left out.
  if (number != 0) std::fprintf(out, " (error #%d)", number);
  std::fputc('\n', out);
}

int defaultErrorSink(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sinkNumbered(stderr, number, fmt, ap);
  va_end(ap);
  return 1;
}

int defaultWarningSink(int number, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sinkNumbered(stdout, number, fmt, ap);
  va_end(ap);
  return 0;
}

PrintHooks printHooks = {defaultPrintSink, defaultErrorSink, defaultWarningSink};
