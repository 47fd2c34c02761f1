// Failures of calls that leave no handle to ask: a failed open, a close.
#pragma once

#include "vellumox/rar_interface.h"

// Keeps why the open with this record failed (the notes of the call, or the code alone).
void rememberOpenFailure(const RAROpenArchiveDataEx* record, int code);
// Keeps the failure of a call whose handle is gone (RARCloseArchive).
void rememberHandlelessFailure(int code);
