/*
 * Formats a connect event once into a fixed buffer and sends that text to both the engine log and
 * the debug console; the variadic entry points differ only in the console prefix.
 */
#include "PGSockConnectLog.h"

#include <cstdio>

#include "PGLog.h"
#include "pgUtil.h"

void pgCnntLogV(unsigned level, const char *debugPrefix, const char *format, va_list args) {
  if (!format) return;
  char text[768];
  // Text longer than 767 characters is cut, not rejected.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  pgLogPrint(level, "SocketProc: %s", text);
  pgLogDebug("%s%s", debugPrefix ? debugPrefix : "", text);
}

void pgCnntLogAs(unsigned level, const char *debugPrefix, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pgCnntLogV(level, debugPrefix, format, args);
  va_end(args);
}

void pgCnntLog(unsigned level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pgCnntLogV(level, "CPGSocketProc::", format, args);
  va_end(args);
}
