// Registering the plug-in with the desktop search platform, and removing it.
//
// Failures in this folder: every platform call's HRESULT is read on its own
// line, and the first failure ends the sequence, which returns; nothing is
// undone, and the operations return nothing, since their caller could do
// nothing with a failure (the host is told nothing). A value that cannot be
// made goes to the platform as VT_ERROR, for it to refuse. A fixed string or
// the registration array that cannot be made throws hresult_error, which
// only the entry points catch.
#pragma once

namespace tarnidx {

void RegisterWithDesktopSearch();

void UnregisterFromDesktopSearch();

} // namespace tarnidx
