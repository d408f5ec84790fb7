#pragma once
// Settings built into the program. The program has no configuration file, registry entry,
// environment variable or command-line option of its own; these are its only settings.
#include "drive/util/DriveSecrets.h"

namespace settings {

// The drive's factory-default pass phrase: tried first at start-up, restored by a reset.
inline constexpr const char* FactoryPassPhrase = secrets::kFactoryPassPhrase;

// One running instance per id.
inline constexpr const char* ApplicationId = "VordaVELTCryptdriveConfigurationApplication";

// Translations: base name + locale name, looked up in the executable's folder + this.
inline constexpr const char* TranslationBaseName = "veltcryptdriveqt_";
inline constexpr const char* TranslationFolder = "/translations/";
inline constexpr const char* FallbackTranslation = "en";

inline constexpr const char* ApplicationFontFamily = "Verdana";
inline constexpr int ApplicationFontPoints = 8;

// Caption of every message box.
inline constexpr const char* MessageCaption = "Vorda VELT drive";

// What the application names every new volume.
inline constexpr const char* VolumeLabel = "VELT";

}  // namespace settings
