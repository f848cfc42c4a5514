// Which client process a local server's objects were made for, so that a
// client can see, before its own CoUninitialize releases whatever the plug-in
// still holds through proxies, whether the plug-in let go of all of them.
//
// A client marks every COM call of its process with its process id (a
// channel hook writes it into an extent of the call); the server reads the
// mark of the call that is running, and the objects that call makes count
// for that client, in memory named by the client's id, which every local
// server that serves it shares. Objects made by a call with no mark (the
// activation on Windows, whose system service makes that call) count for no
// client.
#pragma once

#include <windows.h>

namespace standin {

// For a client: marks this process's COM calls and opens its count. False
// when COM refuses the hook or the count cannot be made.
bool MarkCallsOfThisProcess();

// The local servers' objects made for this process: how many in all, so
// that a client can tell that its calls were counted, and how many are
// still alive.
struct ClientObjects {
    LONG made;
    LONG alive;
};
// False when MarkCallsOfThisProcess has not succeeded.
bool LocalServerObjectsOfThisProcess(ClientObjects& objects);

// For the local server, before it serves: reads the mark of each call. False
// when COM refuses the hook.
bool ReadCallMarks();
// The client process of the call that runs on this thread; 0 when it
// carried no mark.
DWORD ClientOfThisCall();
// Adds to the count of the client's objects that the local servers hold.
void AddToClientCount(DWORD client, LONG change);

} // namespace standin
