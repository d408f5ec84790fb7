/*
 * Records once per process which platform the library runs on and loads the ASPI library. A single
 * mutex guards the shared state. ResetLibraryStartup can clear the state, and the next call then
 * runs the start-up again.
 */
#include "drive/transport/LibraryStartup.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex startupMutex;
LibraryState state;
bool started = false;
// Kept across ResetLibraryStartup, so the exit hook is registered only once however often the
// start-up reruns.
bool exitHookRegistered = false;

void unloadAtExit() { AspiUnload(); }

}  // namespace

const LibraryState& LibraryStartup() {
    std::lock_guard lock(startupMutex);
    if (!started) {
        started = true;
        state = LibraryState{};
        state.platformId = platform::QueryPlatformId();
        AspiLoad();
        if (!exitHookRegistered) {
            exitHookRegistered = true;
            std::atexit(unloadAtExit);
        }
    }
    // A reference to the shared state, which a later ResetLibraryStartup overwrites.
    return state;
}

void AspiLoad() {
    AspiLibrary& aspi = state.aspi;
    aspi = AspiLibrary{};
    aspi.module = platform::LoadModule(platform::AspiModuleName);
    if (!aspi.module) return;
    aspi.getSupportInfo =
        reinterpret_cast<platform::AspiSupportInfoFn>(platform::GetModuleProc(aspi.module, platform::AspiSupportInfoName));
    aspi.sendCommand =
        reinterpret_cast<platform::AspiSendCommandFn>(platform::GetModuleProc(aspi.module, platform::AspiSendCommandName));
    if (aspi.getSupportInfo && aspi.sendCommand) {
        const std::uint32_t info = aspi.getSupportInfo();
        // The status sits in bits 8 to 15; for example, a result of 0x0100 gives status 1, and the
        // library is kept.
        if (((info >> 8) & 0xFF) == platform::AspiComplete) return;
    }
    // Any other outcome frees the module and leaves every field null, and a null sendCommand means
    // no ASPI commands are sent.
    platform::FreeModule(aspi.module);
    aspi = AspiLibrary{};
}

void AspiUnload() {
    AspiLibrary& aspi = state.aspi;
    if (aspi.module) platform::FreeModule(aspi.module);
    aspi = AspiLibrary{};
}

void ResetLibraryStartup() {
    std::lock_guard lock(startupMutex);
    AspiUnload();
    state = LibraryState{};
    started = false;
}
