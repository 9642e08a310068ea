// The system-information step of start-up: the engine banner, processor count, OS
// version and the processor's vendor, name, features and clock, logged and kept in
// WindowSystem for the other subsystems.
#pragma once

extern const char* const kEngineVersion;

int LogSystemInformation();
// 1 when the processor has MMX (known after start-up).
int GetMmxFlag();
