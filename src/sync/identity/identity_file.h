// The identity file: this installation's key and certificate, kept beside the settings file in
// <configuration folder>/lumodesk/identity.pem, mode 0600.
//
// What each state of the file leads to:
//   missing                  a new identity, written atomically (a temporary file in the same
//                            folder, flushed, renamed without replacing, the folder flushed)
//   valid                    loaded; a mode that lets others read it is tightened to 0600
//   corrupt (not our PEM,    moved aside to identity.pem.broken-<ms> and a new identity written,
//     too large, mismatched) so that nothing is lost and the next run starts from a good file
//   unreadable (EACCES,      left exactly as it is and a new identity used for this run only:
//     a folder in the way)   the file may be perfectly good, and replacing the key would make
//                            every peer that pinned it see a stranger
// No configuration folder, or one where nothing can be written: a new identity for this run only.
// A readable, valid file is never replaced.
//
// Instances that share one configuration folder take a lock on identity.pem.lock (flock) around
// reading and creating, so two starting at once end with the one key on disk that both use; the
// file itself is still placed without replacing, which keeps that true for writers that do not
// lock.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/identity/device_identity.h"

namespace lumodesk::sync {

// identity.pem in the folder of the settings file; empty when settingsPath is.
std::string IdentityPath(std::string_view settingsPath);

enum class IdentityOrigin {
  kLoaded,      // read from the file
  kCreated,     // made now and written to the file
  kReplaced,    // the file was corrupt: moved aside, and a new identity written in its place
  kMemoryOnly,  // made now and not written: the file, its folder or its lock cannot be used
};

struct LoadedIdentity {
  DeviceIdentity identity;
  IdentityOrigin origin;
  // Why the identity is not simply loaded or created, or what was changed on a loaded file
  // (a tightened mode); empty otherwise. LoadOrCreateIdentity logs it.
  std::string note;
  // Where a corrupt file was moved (kReplaced).
  std::string brokenPath;
};

// The identity of this installation, following the table above. Fails only when no key can be
// made at all.
Result<LoadedIdentity> LoadOrCreateIdentity(const std::string& path);

}  // namespace lumodesk::sync
