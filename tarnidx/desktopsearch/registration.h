// Registering the plug-in with the desktop search platform, and removing it.
#pragma once

namespace tarnidx {

// True when the platform accepted every step. Throws hresult_error when the
// description array or a fixed string cannot be made.
bool RegisterWithDesktopSearch();

// True when the platform removed the registration.
bool UnregisterFromDesktopSearch();

} // namespace tarnidx
