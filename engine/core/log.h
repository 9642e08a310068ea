// The engine's log file: every line carries the milliseconds since the log
// started and one tab per indent level; line feeds are written as CR LF.
// The write calls always return -1, so error paths can report and fail in one step.
#pragma once

int StartLogFile();
int WriteLogText(const char* text);
int AddLogText(const char* text);
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IncreaseLogIndent();
int DecreaseLogIndent();
