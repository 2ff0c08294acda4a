// The two callbacks the Dravix module is given at SetCallBack: the message
// dispatcher, which answers some of the image layer's questions itself and
// relays every other message to the host, and the tick callback, which
// keeps the elapsed time of the progress record fresh.
//
// Messages: 15 is answered here (-11 and 65535 while a task runs, else 0
// and 0, in the payload's first two words); 25 is answered here while step
// texts are off (0 for a first word of 2 or 3, else kind 41); every other
// message goes to the host as a "CMBK" record with the command block's
// header, and the host's answer is the result.
#pragma once

#include "ExchangeBackup/VQCallbacks.h"

// context: the CBackupCommonHelper object; payload: 1092 bytes.
DWORD DispatchImageCallback(void* context, DWORD messageId, void* payload);
DWORD OnImageTick(void* context, DWORD, DWORD, DWORD, DWORD);
