// Registering the plug-in with the desktop search platform, and removing it.
// Failures are handled as desktop_search_interfaces.h says.
#pragma once

namespace tarnidx {

void RegisterWithDesktopSearch();

void UnregisterFromDesktopSearch();

} // namespace tarnidx
