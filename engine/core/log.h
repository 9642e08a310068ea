// The engine's log file: every line carries the milliseconds since the log
// started and one tab per indent level; line feeds are written as CR LF.
// The write calls always return -1, so error paths can report and fail in one step.
#pragma once

int StartLogFile();
int WriteLogText(const char* text);
int AddLogText(const char* text);
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// WriteLogText for an end that may run from a signal handler while other threads are stopped
// anywhere: nothing allocated, no lock taken, the file's path made when the log started. A text
// longer than 255 bytes is cut there.
int WriteLogTextSignalSafe(const char* text);
int IncreaseLogIndent();
int DecreaseLogIndent();
