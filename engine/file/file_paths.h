// Path helpers of the archive-aware file layer: full paths, the directory-and-name split
// and the wildcard match of directory searches. Paths are engine text (code page 932);
// '\' and '/' both separate, and full paths are written with '/' from the root "/".
#pragma once

struct Archive;

// A full path from a relative one against the base directory, or against the current
// directory (read through the file-function table) when base is null: "." components are
// dropped, ".." removes the one before. out holds kPathCapacity bytes. 0, or -1 when the
// result does not fit.
int ResolveFullPath(const char* path, char* out, const char* base);
// The same against the current directory, with a-z upper-cased.
int BuildUpperFullPath(char* out, const char* path);

// Splits at the last '\', '/' or ':' (double-byte aware by the archive's character set):
// name receives what follows (the whole path when there is none), directory what precedes
// (empty when there is none). Both hold as many bytes as the path.
void SplitDirAndName(const char* path, const Archive* archive, char* name, char* directory);

// 0 when the name matches the pattern, -1 otherwise. '?' matches any one byte; '*' skips
// the name to the first occurrence of the pattern's next character (no backtracking, so
// "*.PNG" does not match "A.B.PNG") and matches the empty rest at the end.
int MatchWildcard(const char* name, const char* pattern, const Archive* archive);
