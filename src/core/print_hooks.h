// The three print hooks through which all text of the program passes. Until
// start-up installs the console writer they hold plain default sinks.
#pragma once

#include <cstdarg>

// The hooks carry the printf format attribute, so that every call through them has its
// format string checked against its arguments.
typedef int (*PrintFunction)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
typedef int (*NumberedPrintFunction)(int number, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

struct PrintHooks {
  PrintFunction print;
  NumberedPrintFunction error;   // returns 1
  NumberedPrintFunction warning; // returns 0
};

extern PrintHooks printHooks;

int defaultPrintSink(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int defaultErrorSink(int number, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int defaultWarningSink(int number, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
