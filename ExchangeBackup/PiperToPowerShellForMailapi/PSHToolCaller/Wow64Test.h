// Whether the plug-in runs on a 64-bit Windows, where the Exchange
// administration objects cannot be used in-process and every administrative
// request goes to the 64-bit tool process instead.
#pragma once

// True when Windows is 64-bit: kernel32's IsWow64Process reports so for this
// process, or else the native processor architecture is Itanium, x64,
// Alpha64 or 32-bit-on-64-bit.
bool IsWow64System();
