// Joins the image engine's diagnostic lines (ExchangeBackup/ImageProc/ImageLog.h)
// to the product's diagnostic log (ExchangeBackup/DiagLog.h).
#pragma once

// Hands the image engine's lines to the diagnostic log. The frame calls it at
// start-up; calling it again does nothing new.
void VqInstallImageLogSink();
