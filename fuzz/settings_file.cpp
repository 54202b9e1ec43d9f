// The settings file as found on disk: written by this program, edited by hand, or damaged.
#include "fuzz_support.h"
#include "sync/manager/settings.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumodesk::sync::PersistentConfig config =
      lumodesk::sync::DecodeSettings(lumodesk::fuzz::AsText(data, size));
  // Whatever was read is written and read back the same.
  lumodesk::sync::PersistentConfig again =
      lumodesk::sync::DecodeSettings(lumodesk::sync::EncodeSettings(config));
  Require(again.deviceName == config.deviceName && again.hotspotSsid == config.hotspotSsid &&
              again.hotspotPassword == config.hotspotPassword,
          "settings survive a save");
  return 0;
}
