#pragma once
// What the library learns once about the system it runs on: the platform id, which picks
// the road for every SCSI command and for the disk discovery (1 ASPI, 2 pass-through,
// anything else: no disk), and the ASPI library with its two entry points, kept only when
// it reports itself usable. Both are read on the library's first use and stay fixed for
// the run; the ASPI library is freed at process exit.
#include "platform/System.h"

struct AspiLibrary {
    platform::ModuleHandle module = nullptr;
    platform::AspiSupportInfoFn getSupportInfo = nullptr;
    platform::AspiSendCommandFn sendCommand = nullptr;
};

struct LibraryState {
    int platformId = 0;
    AspiLibrary aspi;
};

// Runs the start-up once (platform id, then AspiLoad, then AspiUnload registered for exit)
// and returns the state.
const LibraryState& LibraryStartup();
inline int PlatformId() { return LibraryStartup().platformId; }

// Loads the ASPI library and keeps it when its support query reports status 1.
void AspiLoad();
// Frees the ASPI library when loaded.
void AspiUnload();

// Tests: unloads the ASPI library and forgets the start-up, so that the next use reads
// the (newly chosen) platform id and loads the library again.
void ResetLibraryStartup();
